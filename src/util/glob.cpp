#include "util/glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "util/fd.h"
#include "util/paths.h"

namespace mlf {

const Error ErrBadPattern("syntax error in pattern");

namespace {

constexpr char32_t RuneError = 0xFFFD;

// Decodes one UTF-8 character at the front of `s`. An invalid or truncated
// sequence yields RuneError and a length of 1. `s` must not be empty.
std::pair<char32_t, size_t> decodeRune(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    size_t len = 0;
    char32_t rune = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, rune = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, rune = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, rune = b0 & 0x07, min = 0x10000;
    } else {
        return {RuneError, 1};
    }
    if (s.size() < len) return {RuneError, 1};
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {RuneError, 1};
        rune = (rune << 6) | (b & 0x3F);
    }
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {RuneError, 1};
    return {rune, len};
}

struct Chunk {
    bool star = false;      // the chunk is preceded by one or more '*'
    std::string_view text;  // the literal/class/'?' part up to the next '*'
    std::string_view rest;  // what follows
};

// Splits off the leading stars and the run of pattern up to the next '*'
// outside a class.
Chunk scanChunk(std::string_view pattern) {
    Chunk c;
    while (!pattern.empty() && pattern.front() == '*') {
        pattern.remove_prefix(1);
        c.star = true;
    }
    bool inClass = false;
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
        const char ch = pattern[i];
        if (ch == '\\') {
            if (i + 1 < pattern.size()) ++i;  // a dangling '\' is reported by matchChunk
        } else if (ch == '[') {
            inClass = true;
        } else if (ch == ']') {
            inClass = false;
        } else if (ch == '*' && !inClass) {
            break;
        }
    }
    c.text = pattern.substr(0, i);
    c.rest = pattern.substr(i);
    return c;
}

// One character of a class: a plain character or a backslash escape.
// The class must go on after it (a range end or the closing ']').
Result<char32_t> classChar(std::string_view& chunk) {
    if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return fail(ErrBadPattern);
    if (chunk.front() == '\\') {
        chunk.remove_prefix(1);
        if (chunk.empty()) return fail(ErrBadPattern);
    }
    auto [rune, n] = decodeRune(chunk);
    chunk.remove_prefix(n);
    if ((rune == RuneError && n == 1) || chunk.empty()) return fail(ErrBadPattern);
    return rune;
}

struct ChunkMatch {
    bool ok = false;
    std::string_view rest;  // the unmatched remainder of the name when ok
};

// Matches `chunk` against the front of `s`. After a mismatch the rest of the
// chunk is still parsed so that a malformed pattern is always reported.
Result<ChunkMatch> matchChunk(std::string_view chunk, std::string_view s) {
    bool failed = false;
    while (!chunk.empty()) {
        if (!failed && s.empty()) failed = true;
        switch (chunk.front()) {
            case '[': {
                char32_t rune = 0;
                if (!failed) {
                    auto [r, n] = decodeRune(s);
                    rune = r;
                    s.remove_prefix(n);
                }
                chunk.remove_prefix(1);
                bool negated = false;
                if (!chunk.empty() && chunk.front() == '^') {
                    negated = true;
                    chunk.remove_prefix(1);
                }
                bool matched = false;
                int ranges = 0;
                for (;;) {
                    if (!chunk.empty() && chunk.front() == ']' && ranges > 0) {
                        chunk.remove_prefix(1);
                        break;
                    }
                    char32_t lo = TRY(classChar(chunk));
                    char32_t hi = lo;
                    if (chunk.front() == '-') {
                        chunk.remove_prefix(1);
                        hi = TRY(classChar(chunk));
                    }
                    if (lo <= rune && rune <= hi) matched = true;
                    ++ranges;
                }
                if (matched == negated) failed = true;
                break;
            }
            case '?':
                if (!failed) {
                    if (s.front() == '/') failed = true;
                    s.remove_prefix(decodeRune(s).second);
                }
                chunk.remove_prefix(1);
                break;
            case '\\':
                chunk.remove_prefix(1);
                if (chunk.empty()) return fail(ErrBadPattern);
                [[fallthrough]];
            default:
                if (!failed) {
                    if (chunk.front() != s.front()) failed = true;
                    s.remove_prefix(1);
                }
                chunk.remove_prefix(1);
                break;
        }
    }
    if (failed) return ChunkMatch{};
    return ChunkMatch{true, s};
}

bool hasMeta(std::string_view path) { return path.find_first_of("*?[\\") != std::string_view::npos; }

// The names of the directory stream that match `pattern`, sorted.
Result<std::vector<std::string>> namesIn(DIR* d, std::string_view pattern, HiddenNames hidden) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(d)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (hidden == HiddenNames::Skip && name.starts_with('.')) continue;
        if (TRY(matchPattern(pattern, name))) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names in `dir` matching `pattern`, appended to `out` in ascending byte
// order. A directory that cannot be read contributes nothing.
Status globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const DirStream d(::opendir(dir.c_str()));
    if (!d) return {};
    for (const std::string& name : TRY(namesIn(d.get(), pattern, HiddenNames::Match))) {
        out.push_back(joinPath(dir, name));
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> matchingNames(int dirFd, std::string_view pattern, HiddenNames hidden) {
    TRY(matchPattern(pattern, ""));
    // The stream takes a descriptor of its own, so the caller's stays open.
    Fd own(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!own) return std::vector<std::string>{};
    const DirStream d(::fdopendir(own.get()));
    if (!d) return std::vector<std::string>{};
    own.release();
    // A duplicate shares the read position: start from the first entry.
    ::rewinddir(d.get());
    return namesIn(d.get(), pattern, hidden);
}

Result<bool> matchPattern(std::string_view pattern, std::string_view name) {
    while (!pattern.empty()) {
        Chunk c = scanChunk(pattern);
        pattern = c.rest;
        if (c.star && c.text.empty()) {
            // A trailing '*' takes the rest of the name unless it holds a '/'.
            return name.find('/') == std::string_view::npos;
        }
        ChunkMatch m = TRY(matchChunk(c.text, name));
        // The last chunk must use up the whole name.
        if (m.ok && (m.rest.empty() || !pattern.empty())) {
            name = m.rest;
            continue;
        }
        bool advanced = false;
        if (c.star) {
            // Let the star take one more character at a time, never a '/'
            // and never part of a character: the chunk must not start inside
            // one, where a class would see a stray byte.
            for (size_t i = 0; i < name.size() && name[i] != '/';) {
                i += decodeRune(name.substr(i)).second;
                ChunkMatch t = TRY(matchChunk(c.text, name.substr(i)));
                if (t.ok) {
                    if (pattern.empty() && !t.rest.empty()) continue;
                    name = t.rest;
                    advanced = true;
                    break;
                }
            }
        }
        if (advanced) continue;
        // No match; still report a malformed remainder of the pattern.
        while (!pattern.empty()) {
            Chunk rest = scanChunk(pattern);
            pattern = rest.rest;
            TRY(matchChunk(rest.text, ""));
        }
        return false;
    }
    return name.empty();
}

Result<std::vector<std::string>> glob(std::string_view pattern) {
    // A malformed pattern is an error even where no directory is read.
    TRY(matchPattern(pattern, ""));

    std::vector<std::string> matches;
    if (!hasMeta(pattern)) {
        struct stat st {};
        if (::lstat(std::string(pattern).c_str(), &st) == 0) matches.emplace_back(pattern);
        return matches;
    }

    // Peel elements off the end until the directory part holds no pattern
    // characters; those elements are then matched level by level.
    std::vector<std::string_view> elements;
    std::string_view dir = pattern;
    for (;;) {
        const size_t slash = dir.rfind('/');
        std::string_view file = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
        std::string_view head = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash + 1);
        TRY(matchPattern(file, ""));  // each element must be well-formed on its own
        elements.push_back(file);
        if (head.empty()) {
            dir = ".";
        } else if (head != "/") {
            head.remove_suffix(1);  // drop the separator that ended the head
            dir = head;
        } else {
            dir = head;
        }
        if (!hasMeta(dir)) break;
    }

    std::vector<std::string> current{std::string(dir)};
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        std::vector<std::string> next;
        for (const std::string& d : current) TRY(globDir(d, *it, next));
        current = std::move(next);
    }
    return current;
}

}  // namespace mlf
