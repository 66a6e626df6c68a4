#include "config/generator/yaml_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <re2/re2.h>

#include "util/utf8.h"

namespace mlf {
namespace {

enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal };

// What a byte tells about a text, one table lookup each: the first four
// flags as its first byte, the others anywhere in it.
enum CharClass : uint8_t {
    // Starts a YAML indicator: the text cannot stand plain.
    Indicator = 1,
    // May start a number, a sexagesimal number or a timestamp.
    NumberStart = 2,
    // May start one of the special words.
    WordStart = 4,
    // A dash, question mark or colon: an indicator when a space follows.
    IndicatorBeforeSpace = 8,
    // Can be part of a text that the number and timestamp patterns match.
    Numberish = 16,
    // An ASCII control other than the line feed, or DEL: written as an escape.
    AsciiEscape = 32,
    Dollar = 64,
};

constexpr std::array<uint8_t, 256> CharTable = [] {
    std::array<uint8_t, 256> table{};
    auto mark = [&](std::string_view chars, uint8_t flag) {
        for (unsigned char c : chars) table[c] |= flag;
    };
    mark("#,[]{}&*!|>%@'\"`", Indicator);
    mark("+-.0123456789", NumberStart);
    mark("~nNtTfFyYoO=<", WordStart);
    mark("-?:", IndicatorBeforeSpace);
    mark("0123456789+-._: \tabcdefABCDEFxXoOiInNtTzZ", Numberish);
    for (unsigned c = 0; c < 0x20; ++c) table[c] |= c == '\n' ? 0 : AsciiEscape;
    table[0x7F] |= AsciiEscape;
    table['$'] |= Dollar;
    return table;
}();

// Plain texts that a reader would take for null, a boolean (YAML 1.2 and the
// YAML 1.1 words) or a special value.
constexpr std::array<std::string_view, 28> SpecialWords = {
    "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",   "Y",   "yes", "Yes",
    "YES", "n",    "N",    "no",   "No",   "NO",   "on",   "On",    "ON",    "off",   "Off", "OFF", "=",   "<<",
};

}  // namespace

// The texts a reader takes for a number or a timestamp. Each writer compiles
// them on first need and frees them with itself: a pattern's matcher keeps
// what it learns from every text, which a daemon would otherwise carry for
// its whole life.
struct YamlWriter::NumberPatterns {
    // Integers (with '_' separators, 0x/0o/0b prefixes and old octal forms).
    RE2 integer{R"([-+]?(0b[0-1_]+|0o[0-7_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*))"};
    // Floats of both versions, with or without exponent sign, and inf/nan forms.
    RE2 decimal{R"([-+]?(\.[0-9_]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))"};
    // Sexagesimal numbers such as 1:30 or 190:20:30.15.
    RE2 sexagesimal{R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?)"};
    // Timestamps: dates, and dates with a time and an optional zone.
    RE2 timestamp{
        R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?)"};

    bool match(std::string_view text) const {
        return RE2::FullMatch(text, integer) || RE2::FullMatch(text, decimal) || RE2::FullMatch(text, sexagesimal) ||
               RE2::FullMatch(text, timestamp);
    }
};

namespace {

// Characters written only as escapes in double quotes: controls (tab and
// line feed included), DEL, the C1 range with NEL, the Unicode line and
// paragraph separators, the byte-order mark and the non-characters FFFE/FFFF.
bool needsEscape(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
           cp == 0xFFFE || cp == 0xFFFF;
}

// What one pass over a text finds.
struct Scan {
    bool invalid = false;  // not valid UTF-8
    bool lineFeed = false;
    bool escapes = false;     // a character other than the line feed that needs an escape
    bool colonSpace = false;  // ": " somewhere
    bool spaceHash = false;   // " #" somewhere
    bool dollar = false;
    bool onlyNumberish = true;
};

Scan scan(std::string_view text) {
    Scan s;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            const uint8_t cls = CharTable[c];
            s.lineFeed |= c == '\n';
            s.escapes |= (cls & AsciiEscape) != 0;
            s.dollar |= (cls & Dollar) != 0;
            s.onlyNumberish &= (cls & Numberish) != 0;
            if (i + 1 < text.size()) {
                s.colonSpace |= c == ':' && text[i + 1] == ' ';
                s.spaceHash |= c == ' ' && text[i + 1] == '#';
            }
            ++i;
            continue;
        }
        s.onlyNumberish = false;
        size_t width;
        const char32_t cp = decodeRuneAt(text, i, width);
        if (cp == InvalidRune) {
            s.invalid = true;
            return s;
        }
        s.escapes |= needsEscape(cp);
        i += width;
    }
    return s;
}

// `isNumber` tells a text made of digits and number signs that a reader
// takes for a number or a timestamp.
template <typename NumberTest>
bool readsAsOtherType(std::string_view text, const Scan& s, const NumberTest& isNumber) {
    if (text.empty()) return true;
    const uint8_t first = CharTable[static_cast<unsigned char>(text.front())];
    if ((first & WordStart) && text.size() <= 5 &&
        std::find(SpecialWords.begin(), SpecialWords.end(), text) != SpecialWords.end()) {
        return true;
    }
    if (!(first & NumberStart) || !s.onlyNumberish) return false;
    return isNumber(text);
}

bool cannotStandPlain(std::string_view text, const Scan& s) {
    const uint8_t first = CharTable[static_cast<unsigned char>(text.front())];
    if (first & Indicator) return true;
    if ((first & IndicatorBeforeSpace) && (text.size() == 1 || text[1] == ' ')) return true;
    if (s.colonSpace || s.spaceHash) return true;
    if (text.back() == ':' || text.front() == ' ' || text.back() == ' ') return true;
    return text.starts_with("---") || text.starts_with("...");
}

// A literal block keeps the text only when every line is printable, no line
// ends with a space, the first line with content does not start with one
// (its indentation would be taken for the block's) and there is content.
bool literalBlockFits(std::string_view text) {
    if (text.find(" \n") != std::string_view::npos || text.back() == ' ') return false;
    const size_t content = text.find_first_not_of('\n');
    if (content == std::string_view::npos || text[content] == ' ') return false;
    return true;
}

template <typename NumberTest>
Style chooseStyle(std::string_view text, const Scan& s, bool isKey, const NumberTest& isNumber) {
    if (s.lineFeed) {
        return !s.escapes && !isKey && literalBlockFits(text) ? Style::Literal : Style::DoubleQuoted;
    }
    if (s.escapes || readsAsOtherType(text, s, isNumber)) return Style::DoubleQuoted;
    if (cannotStandPlain(text, s)) return Style::SingleQuoted;
    return Style::Plain;
}

// Appends text with every '$' doubled.
void appendDollarsDoubled(std::string& out, std::string_view text) {
    while (true) {
        const size_t dollar = text.find('$');
        out.append(text.substr(0, dollar));
        if (dollar == std::string_view::npos) return;
        out += "$$";
        text.remove_prefix(dollar + 1);
    }
}

void appendHex(std::string& out, unsigned value, int digits) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += Hex[(value >> shift) & 0xF];
}

void appendDoubleQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        size_t width;
        const char32_t cp = decodeRuneAt(text, i, width);
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            case '$': out += "$$"; break;
            default:
                if (!needsEscape(cp)) {
                    out.append(text.substr(i, width));
                } else if (cp <= 0xFF) {
                    out += "\\x";
                    appendHex(out, static_cast<unsigned>(cp), 2);
                } else {
                    out += "\\u";
                    appendHex(out, static_cast<unsigned>(cp), 4);
                }
        }
        i += width;
    }
    out += '"';
}

void appendSingleQuoted(std::string& out, std::string_view text) {
    out += '\'';
    for (char c : text) {
        if (c == '\'') out += '\'';
        if (c == '$') out += '$';
        out += c;
    }
    out += '\'';
}

// The header and the lines of a literal block whose lines stand at `indent`.
void appendLiteralBlock(std::string& out, std::string_view text, size_t indent) {
    const size_t end = text.find_last_not_of('\n') + 1;
    const size_t trailing = text.size() - end;
    out += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    std::string_view body = text.substr(0, end);
    while (true) {
        const size_t nl = body.find('\n');
        const std::string_view line = body.substr(0, nl);
        if (!line.empty()) out.append(indent, ' ');
        appendDollarsDoubled(out, line);
        out += '\n';
        if (nl == std::string_view::npos) break;
        body.remove_prefix(nl + 1);
    }
    out.append(trailing > 1 ? trailing - 1 : 0, '\n');
}

}  // namespace

YamlWriter::YamlWriter(std::string& out) : out_(out) {}
YamlWriter::~YamlWriter() = default;

void YamlWriter::failWith(const char* message) {
    if (!error_) error_ = Error(message);
}

void YamlWriter::startLine(Frame& frame) {
    if (frame.count++ > 0) {
        out_.append(frame.indent, ' ');
        return;
    }
    switch (frame.opener) {
        case Opener::Root: out_.append(frame.indent, ' '); break;
        case Opener::AfterKey:
            out_ += '\n';
            out_.append(frame.indent, ' ');
            break;
        case Opener::AfterDash:
            // The first line of a collection in a list stands on the dash's line.
            out_ += ' ';
            break;
    }
}

bool YamlWriter::openValue(bool collection, Opener& opener, size_t& indent) {
    if (error_) return false;
    if (stack_.empty()) {
        if (done_) {
            failWith("a value after the end of the document");
        } else if (!collection) {
            failWith("document root is not a mapping");
        }
        opener = Opener::Root;
        indent = 0;
        return !error_;
    }
    Frame& frame = stack_.back();
    if (frame.isMap) {
        if (!keyPending_) {
            failWith("a value without a key");
            return false;
        }
        keyPending_ = false;
        opener = Opener::AfterKey;
    } else {
        startLine(frame);
        out_ += '-';
        opener = Opener::AfterDash;
    }
    indent = frame.indent + 2;
    return true;
}

void YamlWriter::beginCollection(bool isMap) {
    Opener opener;
    size_t indent;
    if (!openValue(true, opener, indent)) return;
    if (stack_.empty() && !isMap) {
        failWith("document root is not a mapping");
        return;
    }
    stack_.push_back(Frame{isMap, indent, opener});
}

void YamlWriter::endCollection(bool isMap) {
    if (error_) return;
    if (stack_.empty() || stack_.back().isMap != isMap || keyPending_) {
        failWith("a collection closed out of place");
        return;
    }
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.count == 0) {
        if (frame.opener != Opener::Root) out_ += ' ';
        out_ += isMap ? "{}\n" : "[]\n";
    }
    done_ = stack_.empty();
}

void YamlWriter::beginMap() { beginCollection(true); }
void YamlWriter::endMap() { endCollection(true); }
void YamlWriter::beginList() { beginCollection(false); }
void YamlWriter::endList() { endCollection(false); }

void YamlWriter::key(std::string_view key) {
    if (error_) return;
    if (stack_.empty() || !stack_.back().isMap || keyPending_) {
        failWith("a key out of place");
        return;
    }
    Frame& frame = stack_.back();
    startLine(frame);
    scalar(key, true, frame.indent);
    out_ += ':';
    keyPending_ = true;
}

void YamlWriter::scalar(std::string_view text, bool isKey, size_t indent) {
    const Scan s = scan(text);
    if (s.invalid) {
        failWith("cannot write a text that is not valid UTF-8");
        return;
    }
    auto isNumber = [this](std::string_view t) {
        if (!numbers_) numbers_ = std::make_unique<NumberPatterns>();
        return numbers_->match(t);
    };
    switch (chooseStyle(text, s, isKey, isNumber)) {
        case Style::Plain:
            if (s.dollar) {
                appendDollarsDoubled(out_, text);
            } else {
                out_.append(text);
            }
            break;
        case Style::SingleQuoted: appendSingleQuoted(out_, text); break;
        case Style::DoubleQuoted: appendDoubleQuoted(out_, text); break;
        case Style::Literal: appendLiteralBlock(out_, text, indent); return;  // ends with its own line break
    }
    if (!isKey) out_ += '\n';
}

void YamlWriter::text(std::string_view value) {
    Opener opener;
    size_t indent;
    if (!openValue(false, opener, indent)) return;
    out_ += ' ';
    scalar(value, false, indent);
}

void YamlWriter::envRef(std::string_view name) {
    Opener opener;
    size_t indent;
    if (!isWritableEnvName(name)) failWith("cannot write an environment reference with this name");
    if (!openValue(false, opener, indent)) return;
    out_ += " \"${";
    out_ += name;
    out_ += "}\"\n";
}

void YamlWriter::secretRef(std::string_view backend, std::string_view key) {
    Opener opener;
    size_t indent;
    auto word = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    const bool writable = !backend.empty() && !key.empty() && key.front() != '.' &&
                          std::all_of(backend.begin(), backend.end(), word) &&
                          std::all_of(key.begin(), key.end(), [&](char c) { return word(c) || c == '.'; });
    if (!writable) failWith("cannot write a secret reference with this name");
    if (!openValue(false, opener, indent)) return;
    out_ += " \"SECRET[";
    out_ += backend;
    out_ += '.';
    out_ += key;
    out_ += "]\"\n";
}

void YamlWriter::integer(int64_t value) {
    Opener opener;
    size_t indent;
    if (!openValue(false, opener, indent)) return;
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out_ += ' ';
    out_.append(digits, end);
    out_ += '\n';
}

void YamlWriter::boolean(bool value) {
    Opener opener;
    size_t indent;
    if (!openValue(false, opener, indent)) return;
    out_ += value ? " true\n" : " false\n";
}

Status YamlWriter::finish() const {
    if (error_) return fail(*error_);
    if (!done_) return fail(Error("the document is not finished"));
    return {};
}

std::string escapeDollars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendDollarsDoubled(out, text);
    return out;
}

bool isWritableEnvName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

}  // namespace mlf
