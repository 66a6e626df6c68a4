/*
 * Removes secrets from text in two ways. By value, redact, countSecrets and secretForms match
 * known secrets and their encoded forms. By shape, redactCredentials runs regular expressions and
 * a URL scanner over the result, catching credentials whose value is not known. One string is
 * threaded through each pass in a fixed order, and the replacements of each pass are tallied in a
 * RedactionCounts. redactUrl and userInfoOf look only at a single URL's authority and query.
 */
#include "util/redact.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <re2/re2.h>

#include "util/quote.h"

namespace mlf {

// At each position the longest secret starting there wins, and the scan resumes after it. The
// match is tested against the text beyond end, so with "abcdef", secrets "cd" and "cde" and end 3,
// the result is "ab[REDACTED]". Empty secrets never match, since their size is never above zero.
std::string redact(std::string_view text, std::span<const std::string> secrets, size_t end) {
    end = std::min(end, text.size());
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end;) {
        size_t longest = 0;
        for (const std::string& secret : secrets) {
            if (secret.size() > longest && text.substr(i).starts_with(secret)) longest = secret.size();
        }
        if (longest > 0) {
            out += Redacted;
            i += longest;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string redactUrl(std::string_view url) {
    std::string out(url);
    const size_t sep = out.find("://");
    const size_t hostStart = sep == std::string::npos ? 0 : sep + 3;
    const size_t authorityEnd = out.find_first_of("/?#", hostStart);
    const size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at != std::string::npos && at >= hostStart) out.replace(hostStart, at - hostStart, Redacted);
    if (const size_t q = out.find('?'); q != std::string::npos) {
        const size_t fragment = out.find('#', q);
        out.replace(q + 1, fragment == std::string::npos ? std::string::npos : fragment - q - 1, Redacted);
    }
    return out;
}

RedactionCounts& RedactionCounts::operator+=(const RedactionCounts& other) {
    secretValues += other.secretValues;
    urlUserInfo += other.urlUserInfo;
    urlQueryValues += other.urlQueryValues;
    authorization += other.authorization;
    bearer += other.bearer;
    tokenKeys += other.tokenKeys;
    return *this;
}

namespace {

// Three bytes make four characters. A final one or two bytes make two or three, padded with "=" to
// four when asked: "ab" is 0x616200, giving "YWI=".
std::string base64(std::string_view bytes, bool urlAlphabet, bool pad) {
    const char* alphabet = urlAlphabet ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                       : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n =
            (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

// The text of a JSON string for `text`, without its quotes.
std::string jsonEscaped(std::string_view text) {
    const std::string quoted = jsonString(text);
    return quoted.substr(1, quoted.size() - 2);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from`, as "\\/"
    // contains "/", is never rescanned.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Counts the occurrences redact() replaces, with the same longest-first rule.
size_t countSecrets(std::string_view text, std::span<const std::string> secrets) {
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        size_t longest = 0;
        for (const std::string& secret : secrets) {
            if (secret.size() > longest && text.substr(i).starts_with(secret)) longest = secret.size();
        }
        if (longest > 0) {
            ++count;
            i += longest;
        } else {
            ++i;
        }
    }
    return count;
}

// RE2::GlobalReplace returns how many non-overlapping matches it rewrote, which becomes that
// pass's count.
size_t replacePattern(std::string* text, const RE2& pattern, std::string_view rewrite) {
    return static_cast<size_t>(RE2::GlobalReplace(text, pattern, re2::StringPiece(rewrite.data(), rewrite.size())));
}

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool endsUrl(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '`';
}

// Replaces the value of every parameter in the query of every URL.
size_t redactQueryValues(std::string* text) {
    size_t count = 0;
    std::string out;
    out.reserve(text->size());
    size_t i = 0;
    // Text up to each "://" is copied unchanged, then the query of the URL that follows is
    // rewritten; i only moves forward, so each URL is scanned once.
    while (i < text->size()) {
        const size_t scheme = text->find("://", i);
        if (scheme == std::string::npos) break;
        size_t start = scheme;
        while (start > i && isSchemeChar((*text)[start - 1])) --start;
        size_t end = scheme + 3;
        while (end < text->size() && !endsUrl((*text)[end])) ++end;
        out.append(*text, i, scheme + 3 - i);
        if (start == scheme) {  // no scheme before "://"
            i = scheme + 3;
            continue;
        }
        std::string_view url(text->data() + scheme + 3, end - scheme - 3);
        const size_t question = url.find('?');
        if (question == std::string_view::npos) {
            out.append(url);
            i = end;
            continue;
        }
        out.append(url.substr(0, question + 1));
        std::string_view query = url.substr(question + 1);
        const size_t hash = query.find('#');
        std::string_view fragment = hash == std::string_view::npos ? std::string_view() : query.substr(hash);
        query = query.substr(0, hash);
        // Each '&'-separated pair that has '=' and a non-empty value not already "[REDACTED]" has
        // its value replaced. "a=1&b=&c&" keeps "b=", "c" and the empty last pair, giving
        // "a=[REDACTED]&b=&c&" with a count of 1.
        for (size_t p = 0; p <= query.size();) {
            size_t amp = query.find('&', p);
            if (amp == std::string_view::npos) amp = query.size();
            std::string_view pair = query.substr(p, amp - p);
            const size_t eq = pair.find('=');
            if (eq != std::string_view::npos && eq + 1 < pair.size() && pair.substr(eq + 1) != Redacted) {
                out.append(pair.substr(0, eq + 1));
                out.append(Redacted);
                ++count;
            } else {
                out.append(pair);
            }
            if (amp < query.size()) out += '&';
            p = amp + 1;
        }
        out.append(fragment);
        i = end;
    }
    out.append(*text, std::min(i, text->size()));
    *text = std::move(out);
    return count;
}

}  // namespace

// Each form is kept once, so a secret with nothing to escape adds its raw text a single time, and
// a length that is a multiple of three makes the padded and unpadded base64 forms coincide.
std::vector<std::string> secretForms(std::span<const std::string> secrets) {
    std::vector<std::string> forms;
    auto add = [&](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        add(secret);
        const std::string json = jsonEscaped(secret);
        add(json);
        add(replaceAll(json, "/", "\\/"));
        for (bool url : {false, true}) {
            for (bool pad : {true, false}) add(base64(secret, url, pad));
        }
    }
    return forms;
}

std::string redactCredentials(std::string_view text, std::span<const std::string> secrets, RedactionCounts* counts) {
    RedactionCounts found;
    found.secretValues = countSecrets(text, secrets);
    // Counting first lets text that holds no secret skip the copy redact would build.
    std::string out = found.secretValues > 0 ? redact(text, secrets) : std::string(text);

    // "scheme://user:password@": everything between "//" and "@" that is no
    // part of a path.
    static const RE2 userInfo(R"(([A-Za-z][A-Za-z0-9+.\-]*://)([^/?#@\s"'<>\[\]]+)@)");
    found.urlUserInfo = replacePattern(&out, userInfo, "\\1[REDACTED]@");
    found.urlQueryValues = redactQueryValues(&out);
    // Header texts in any form: "Authorization: ...", "authorization=...",
    // "\"Authorization\": \"...\"": up to the end of the line or a quote.
    static const RE2 authorization(R"((?i)(authorization["']?[ \t]*[:=][ \t]*["']?)([^"'\r\n\[ \t][^"'\r\n]*))");
    found.authorization = replacePattern(&out, authorization, "\\1[REDACTED]");
    // At least eight token characters are needed, which keeps short words and "[REDACTED]" after
    // "bearer" from matching.
    static const RE2 bearer(R"((?i)(\bbearer[ \t]+)([A-Za-z0-9\-._~+/]{8,}=*))");
    found.bearer = replacePattern(&out, bearer, "\\1[REDACTED]");
    // A "token" key of YAML, TOML or JSON at the start of its line, unless its
    // value is a ${NAME} reference.
    static const RE2 tokenKey(R"((?im)^([ \t]*-?[ \t]*["']?token["']?[ \t]*[:=][ \t]*["']?)([^"'\s\[$][^"'\s]*))");
    found.tokenKeys = replacePattern(&out, tokenKey, "\\1[REDACTED]");
    if (counts != nullptr) *counts += found;
    return out;
}

std::string_view userInfoOf(std::string_view url) {
    const size_t sep = url.find("://");
    const size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return {};
    return url.substr(start, at);
}

}  // namespace mlf
