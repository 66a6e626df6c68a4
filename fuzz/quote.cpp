// The quoting forms and the log records built from them: every form reads
// back as the text it was given, and nothing a terminal would act on (a
// control character, an escape sequence, a line break) gets through.
// Input: a message, a NUL byte, an attribute key, a NUL byte, its value.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"
#include "logger/record.h"
#include "util/quote.h"

namespace {

using mlf::fuzz::hasControl;
using mlf::fuzz::show;
using mlf::fuzz::unquote;
using mlf::fuzz::validUtf8;

// Whatever the input, invalid UTF-8 and NUL bytes included, the quoted form must be valid UTF-8
// with no control characters and must unquote to exactly the input.
void checkQuote(std::string_view text) {
    const std::string q = mlf::quote(text);
    FUZZ_EXPECT(validUtf8(q) && !hasControl(q), "quote(\"{}\") = \"{}\" lets a control through", show(text), show(q));
    auto back = unquote(q);
    FUZZ_EXPECT(back && *back == text, "quote(\"{}\") = \"{}\" does not read back", show(text), show(q));
}

void checkPrintable(std::string_view text) {
    const std::string p = mlf::printable(text);
    FUZZ_EXPECT(validUtf8(p) && !hasControl(p), "printable(\"{}\") = \"{}\" lets a control through", show(text),
                show(p));
    // Only text made entirely of printable ASCII, 0x20 to 0x7E, has to come back unchanged.
    const bool plainAscii = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plainAscii) FUZZ_EXPECT(p == text, "printable(\"{}\") changed printable text: \"{}\"", show(text), show(p));
    // Escaping adds quotes nowhere: it is quote() without them, '"' and '\'
    // left alone.
    std::string requoted = "\"";
    // Putting quotes around p and escaping each '"' gives a form unquote can read; a"b becomes
    // "a\"b" and reads back as a"b. Text holding '\' is skipped, because that backslash would read
    // as an escape.
    for (char c : p) {
        if (c == '"') requoted += '\\';
        requoted += c;
    }
    requoted += '"';
    if (text.find('\\') == std::string_view::npos) {
        auto back = unquote(requoted);
        FUZZ_EXPECT(back && *back == text, "printable(\"{}\") = \"{}\" does not read back", show(text), show(p));
    }
}

void checkLogValue(std::string_view text) {
    const std::string v = mlf::logValue(text);
    // Text may stay bare only if it is non-empty, valid UTF-8, free of control characters and
    // holds no space, '=' or '"'; otherwise the result must be exactly quote(text).
    if (v == text) {
        const bool bare = !text.empty() && validUtf8(text) && !hasControl(text) &&
                          text.find_first_of(" =\"") == std::string_view::npos;
        FUZZ_EXPECT(bare, "logValue(\"{}\") left the text bare", show(text));
    } else {
        FUZZ_EXPECT(v == mlf::quote(text), "logValue(\"{}\") = \"{}\" is neither bare nor quoted", show(text), show(v));
    }
}

void checkJsonString(std::string_view text) {
    const std::string j = mlf::jsonString(text);
    // JSON allows no raw byte below 0x20 in a string.
    FUZZ_EXPECT(std::none_of(j.begin(), j.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                "jsonString(\"{}\") = \"{}\" holds a raw control byte", show(text), show(j));
    nlohmann::json parsed;
    try {
        // The string must parse as JSON; a failure is reported through FUZZ_EXPECT with the
        // parser's message.
        parsed = nlohmann::json::parse(j);
    } catch (const std::exception& ex) {
        FUZZ_EXPECT(false, "jsonString(\"{}\") = \"{}\" is not JSON: {}", show(text), show(j), ex.what());
    }
    FUZZ_EXPECT(parsed.is_string(), "jsonString(\"{}\") is not a JSON string", show(text));
    // The value is compared only for valid UTF-8 input; for other input only the form is checked.
    if (validUtf8(text)) {
        FUZZ_EXPECT(parsed.get<std::string>() == text, "jsonString(\"{}\") reads back as \"{}\"", show(text),
                    show(parsed.get<std::string>()));
    }
}

void checkShellQuote(std::string_view text) {
    const std::string s = mlf::shellQuote(text);
    // Read back the way a POSIX shell reads a word: '...' literal, \' a quote.
    std::string back;
    bool ok = true;
    // A quoted run is taken literally, a backslash takes the next byte, and anything else fails
    // the reading, so it's becomes 'it'\''s' and reads back as it's.
    for (size_t i = 0; ok && i < s.size();) {
        if (s[i] == '\'') {
            const size_t close = s.find('\'', i + 1);
            if (close == std::string::npos)
                ok = false;
            else
                back.append(s, i + 1, close - i - 1), i = close + 1;
        } else if (s[i] == '\\' && i + 1 < s.size()) {
            back += s[i + 1];
            i += 2;
        } else {
            ok = false;
        }
    }
    FUZZ_EXPECT(ok && back == text, "shellQuote(\"{}\") = \"{}\" is not the same word", show(text), show(s));
}

using Field = std::pair<std::string, std::string>;

// key=value fields of a text record, values unquoted.
std::vector<Field> fields(std::string_view line) {
    // Any malformed piece makes the whole result an empty vector, which never satisfies the
    // four-field check in checkRecords.
    std::vector<Field> out;
    size_t i = 0;
    // A bare key ends at '=', a bare value at the next space.
    auto value = [&](bool isKey) -> std::optional<std::string> {
        if (i < line.size() && line[i] == '"') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            if (j >= line.size()) return std::nullopt;
            auto v = unquote(line.substr(i, j + 1 - i));
            i = j + 1;
            return v;
        }
        // When no delimiter is found, npos is clamped to the line's end, so the rest of the line
        // is the token.
        const size_t end = std::min(line.find(isKey ? '=' : ' ', i), line.size());
        std::string v(line.substr(i, end - i));
        i = end;
        return v;
    };
    while (i < line.size()) {
        auto k = value(true);
        // A key must be followed directly by '=', and fields must be separated by exactly one
        // space.
        if (!k || i >= line.size() || line[i] != '=') return {};
        ++i;
        auto v = value(false);
        if (!v) return {};
        out.emplace_back(std::move(*k), std::move(*v));
        if (i < line.size()) {
            if (line[i] != ' ') return {};
            ++i;
        }
    }
    return out;
}

void checkRecords(std::string_view msg, std::string_view key, std::string_view value) {
    using namespace mlf::logger;
    // A fixed time point keeps the records deterministic; only the name of the time field is
    // checked.
    const TimePoint t{std::chrono::milliseconds(1700000000123)};
    const std::string k(key);
    const std::string v(value);

    const std::string text = textRecord(t, Level::Warn, msg, {Attr(k, v)});
    // A text record must be one line: a final newline, with no control character before it.
    FUZZ_EXPECT(text.back() == '\n' && !hasControl(std::string_view(text).substr(0, text.size() - 1)),
                "text record is not one clean line: \"{}\"", show(text));
    auto f = fields(std::string_view(text).substr(0, text.size() - 1));
    // The fields must come in the order time, level WARN, msg and then the attribute, each value
    // matching the input once unquoted.
    FUZZ_EXPECT(f.size() == 4 && f[0].first == "time" && f[1] == Field("level", "WARN") &&
                    f[2] == Field("msg", std::string(msg)) && f[3].first == key && f[3].second == value,
                "text record does not read back: \"{}\"", show(text));

    const std::string json = jsonRecord(t, Level::Warn, msg, {Attr(k, v)});
    // The newline must be the record's only one and its last byte.
    FUZZ_EXPECT(json.back() == '\n' && json.find('\n') == json.size() - 1, "JSON record spans lines: \"{}\"",
                show(json));
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const std::exception& ex) {
        FUZZ_EXPECT(false, "JSON record \"{}\" does not parse: {}", show(json), ex.what());
    }
    FUZZ_EXPECT(parsed.is_object(), "JSON record \"{}\" is not an object", show(json));
    // An attribute named like a fixed field repeats that key; the reader
    // keeps the last one.
    const bool fixedKey = key == "time" || key == "level" || key == "msg";
    // Read-back is compared only when all three inputs are valid UTF-8; with a fixed-field key,
    // msg and level are not checked, since the attribute replaces one of them.
    if (validUtf8(msg) && validUtf8(key) && validUtf8(value)) {
        FUZZ_EXPECT(parsed.contains(k) && parsed[k] == value &&
                        (fixedKey || (parsed["msg"] == msg && parsed["level"] == "WARN")),
                    "JSON record \"{}\" does not read back", show(json));
    }
}

// Splits at the first NUL; without one, the whole rest is returned and rest becomes empty, so
// missing parts read as empty.
std::string_view part(std::string_view& rest) {
    const size_t nul = rest.find('\0');
    std::string_view p = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = mlf::fuzz::asText(data, size);
    // The whole input, NUL bytes included, goes through each quoting form.
    checkQuote(input);
    checkPrintable(input);
    checkLogValue(input);
    checkJsonString(input);
    checkShellQuote(input);

    // Then the input is split into message and key; whatever remains, further NULs included, is
    // the attribute value.
    std::string_view rest = input;
    const std::string_view msg = part(rest);
    const std::string_view key = part(rest);
    checkRecords(msg, key, rest);
    return 0;
}
