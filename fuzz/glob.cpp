// Path patterns, checked against a matcher written from the documented rules
// alone: '*' any run of characters but '/', '?' one character but '/',
// '[...]' a class with ranges and leading '^', '\' escapes the next byte.
// Input: the pattern, a NUL byte, the name.
#include <string>
#include <vector>

#include "common.h"
#include "util/glob.h"

namespace {

using mlf::fuzz::show;

struct Token {
    enum class Kind { Star, Any, Byte, Class };
    explicit Token(Kind k, unsigned char b = 0) : kind(k), byte(b) {}
    Kind kind;
    unsigned char byte;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

// One character of a class; nullopt when the pattern is malformed there.
std::optional<char32_t> classChar(std::string_view p, size_t& i) {
    if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::nullopt;
    if (p[i] == '\\' && ++i >= p.size()) return std::nullopt;
    auto d = mlf::fuzz::decodeAt(p, i);
    if (!d.cp) return std::nullopt;
    i += d.length;
    if (i >= p.size()) return std::nullopt;  // the class never closes
    return d.cp;
}

std::optional<std::vector<Token>> compile(std::string_view p) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '*') {
            if (tokens.empty() || tokens.back().kind != Token::Kind::Star) tokens.emplace_back(Token::Kind::Star);
            ++i;
        } else if (c == '?') {
            tokens.emplace_back(Token::Kind::Any);
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= p.size()) return std::nullopt;
            tokens.emplace_back(Token::Kind::Byte, static_cast<unsigned char>(p[i + 1]));
            i += 2;
        } else if (c == '[') {
            Token t(Token::Kind::Class);
            ++i;
            if (i < p.size() && p[i] == '^') {
                t.negated = true;
                ++i;
            }
            for (;;) {
                if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
                    ++i;
                    break;
                }
                auto lo = classChar(p, i);
                if (!lo) return std::nullopt;
                char32_t hi = *lo;
                if (p[i] == '-') {
                    ++i;
                    auto h = classChar(p, i);
                    if (!h) return std::nullopt;
                    hi = *h;
                }
                t.ranges.emplace_back(*lo, hi);
            }
            tokens.push_back(std::move(t));
        } else {
            tokens.emplace_back(Token::Kind::Byte, static_cast<unsigned char>(c));
            ++i;
        }
    }
    return tokens;
}

// Backtracking over whole characters (an invalid byte counts as one), with
// a memo of (token, position) pairs already known not to match.
struct Matcher {
    const std::vector<Token>& tokens;
    std::string_view name;
    std::vector<bool> failed;

    bool match(size_t t, size_t s) {
        if (t == tokens.size()) return s == name.size();
        const size_t key = t * (name.size() + 1) + s;
        if (failed[key]) return false;
        bool ok = step(t, s);
        if (!ok) failed[key] = true;
        return ok;
    }

    bool step(size_t t, size_t s) {
        const Token& tok = tokens[t];
        switch (tok.kind) {
            case Token::Kind::Star:
                for (size_t k = s;;) {
                    if (match(t + 1, k)) return true;
                    if (k == name.size() || name[k] == '/') return false;
                    k += mlf::fuzz::decodeAt(name, k).length;
                }
            case Token::Kind::Any:
                if (s == name.size() || name[s] == '/') return false;
                return match(t + 1, s + mlf::fuzz::decodeAt(name, s).length);
            case Token::Kind::Byte:
                return s < name.size() && static_cast<unsigned char>(name[s]) == tok.byte && match(t + 1, s + 1);
            case Token::Kind::Class: {
                if (s == name.size()) return false;
                auto d = mlf::fuzz::decodeAt(name, s);
                const char32_t cp = d.cp.value_or(0xFFFD);
                bool in = false;
                for (auto [lo, hi] : tok.ranges) in = in || (lo <= cp && cp <= hi);
                return in != tok.negated && match(t + 1, s + d.length);
            }
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string_view input = mlf::fuzz::asText(data, size);
    const size_t nul = input.find('\0');
    const std::string_view pattern = input.substr(0, nul);
    const std::string_view name = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    auto got = mlf::matchPattern(pattern, name);
    auto tokens = compile(pattern);
    // A malformed pattern fails whatever the name.
    FUZZ_EXPECT(got.has_value() == tokens.has_value(), "pattern \"{}\" name \"{}\": {}", show(pattern), show(name),
                got ? "matched or not, but the pattern is malformed" : "failed: " + got.error().message());
    if (!got) return 0;

    // A name is one path element; a pattern with broken UTF-8 has no whole
    // characters to count with.
    if (name.find('/') != std::string_view::npos || !mlf::fuzz::validUtf8(pattern)) return 0;
    Matcher m{*tokens, name, std::vector<bool>((tokens->size() + 1) * (name.size() + 1))};
    const bool want = m.match(0, 0);
    FUZZ_EXPECT(*got == want, "pattern \"{}\" name \"{}\": got {}, expected {}", show(pattern), show(name), *got, want);
    return 0;
}
