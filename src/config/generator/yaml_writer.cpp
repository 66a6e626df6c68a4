#include "config/generator/yaml_writer.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/utf8.h"

namespace mlf {
namespace {

enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal };

// Plain texts that a reader would take for null, a boolean (YAML 1.2 and the
// YAML 1.1 words) or a special value.
constexpr std::array<std::string_view, 28> specialWords = {
    "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
    "y",   "Y",    "yes",  "Yes",  "YES",  "n",    "N",    "no",    "No",    "NO",
    "on",  "On",   "ON",   "off",  "Off",  "OFF",  "=",    "<<",
};

// The patterns are compiled on first use, so that commands that never write
// a document do not pay for them.
// Integers (with '_' separators, 0x/0o/0b prefixes and old octal forms).
const RE2& intPattern() {
    static const RE2 re(R"([-+]?(0b[0-1_]+|0o[0-7_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*))");
    return re;
}
// Floats of both versions, with or without exponent sign, and inf/nan forms.
const RE2& floatPattern() {
    static const RE2 re(
        R"([-+]?(\.[0-9_]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
    return re;
}
// Sexagesimal numbers such as 1:30 or 190:20:30.15.
const RE2& sexagesimalPattern() {
    static const RE2 re(R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?)");
    return re;
}
// Timestamps: dates, and dates with a time and an optional zone.
const RE2& timestampPattern() {
    static const RE2 re(
        R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?)");
    return re;
}

// Characters written only as escapes in double quotes: controls (tab and
// line feed included), DEL, the C1 range with NEL, the Unicode line and
// paragraph separators, the byte-order mark and the non-characters FFFE/FFFF.
bool needsEscape(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool readsAsOtherType(std::string_view text) {
    if (text.empty()) return true;
    if (std::find(specialWords.begin(), specialWords.end(), text) != specialWords.end()) return true;
    return RE2::FullMatch(text, intPattern()) || RE2::FullMatch(text, floatPattern()) ||
           RE2::FullMatch(text, sexagesimalPattern()) || RE2::FullMatch(text, timestampPattern());
}

bool cannotStandPlain(std::string_view text) {
    static constexpr std::string_view indicators = "#,[]{}&*!|>%@'\"`";
    const char first = text.front();
    if (indicators.find(first) != std::string_view::npos) return true;
    if ((first == '-' || first == '?' || first == ':') && (text.size() == 1 || text[1] == ' ')) {
        return true;
    }
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
        return true;
    }
    if (text.back() == ':' || first == ' ' || text.back() == ' ') return true;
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

Result<Style> chooseStyle(std::string_view text, bool isKey) {
    bool escapes = false;
    bool lineFeed = false;
    for (size_t i = 0; i < text.size();) {
        size_t width;
        const char32_t cp = decodeRuneAt(text, i, width);
        if (cp == InvalidRune) return fail(Error("cannot write a text that is not valid UTF-8"));
        if (cp == '\n') {
            lineFeed = true;
        } else if (needsEscape(cp)) {
            escapes = true;
        }
        i += width;
    }
    if (lineFeed) {
        return !escapes && !isKey && literalBlockFits(text) ? Style::Literal : Style::DoubleQuoted;
    }
    if (escapes || readsAsOtherType(text)) return Style::DoubleQuoted;
    if (cannotStandPlain(text)) return Style::SingleQuoted;
    return Style::Plain;
}

std::string doubleQuoted(std::string_view text) {
    std::string out = "\"";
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
            default:
                if (!needsEscape(cp)) {
                    out.append(text.substr(i, width));
                } else if (cp <= 0xFF) {
                    out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
                } else {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
                }
        }
        i += width;
    }
    out += '"';
    return out;
}

std::string singleQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// The header and the lines of a literal block whose lines stand at `indent`.
std::string literalBlock(std::string_view text, size_t indent) {
    const size_t end = text.find_last_not_of('\n') + 1;
    const size_t trailing = text.size() - end;
    std::string out = trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    std::string_view body = text.substr(0, end);
    const std::string pad(indent, ' ');
    while (true) {
        const size_t nl = body.find('\n');
        const std::string_view line = body.substr(0, nl);
        if (!line.empty()) out += pad;
        out.append(line);
        out += '\n';
        if (nl == std::string_view::npos) break;
        body.remove_prefix(nl + 1);
    }
    for (size_t k = 1; k < trailing; ++k) out += '\n';
    return out;
}

// A text as written: without a final line break, except for literal blocks,
// which end with one. `indent` is where the lines of a literal block stand.
Result<std::string> renderText(std::string_view text, bool isKey, size_t indent) {
    const std::string escaped = escapeDollars(text);
    switch (TRY(chooseStyle(text, isKey))) {
        case Style::Plain: return escaped;
        case Style::SingleQuoted: return singleQuoted(escaped);
        case Style::DoubleQuoted: return doubleQuoted(escaped);
        case Style::Literal: return literalBlock(escaped, indent);
    }
    return escaped;
}

Status renderMap(std::string& out, const YamlNode& node, size_t indent);
Status renderList(std::string& out, const YamlNode& node, size_t indent);

// Writes a value after "key:" or "-", where nested content stands at `indent`.
Status renderValue(std::string& out, const YamlNode& value, size_t indent) {
    switch (value.kind()) {
        case YamlNode::Kind::Text: {
            std::string text = TRY(renderText(value.textValue(), false, indent));
            out += ' ';
            out += text;
            if (text.back() != '\n') out += '\n';
            return {};
        }
        case YamlNode::Kind::EnvRef:
            if (!isWritableEnvName(value.textValue())) {
                return fail(Error("cannot write an environment reference with this name"));
            }
            out += " \"${" + value.textValue() + "}\"\n";
            return {};
        case YamlNode::Kind::Integer:
            out += fmt::format(" {}\n", value.integerValue());
            return {};
        case YamlNode::Kind::Boolean:
            out += value.booleanValue() ? " true\n" : " false\n";
            return {};
        case YamlNode::Kind::Map:
            if (value.entries().empty()) {
                out += " {}\n";
                return {};
            }
            out += '\n';
            return renderMap(out, value, indent);
        case YamlNode::Kind::List:
            if (value.items().empty()) {
                out += " []\n";
                return {};
            }
            out += '\n';
            return renderList(out, value, indent);
    }
    return {};
}

Status renderMap(std::string& out, const YamlNode& node, size_t indent) {
    for (const YamlEntry& entry : node.entries()) {
        out.append(indent, ' ');
        out += TRY(renderText(entry.key, true, indent));
        out += ':';
        TRY(renderValue(out, entry.value, indent + 2));
    }
    return {};
}

Status renderList(std::string& out, const YamlNode& node, size_t indent) {
    for (const YamlNode& item : node.items()) {
        const bool nested = (item.kind() == YamlNode::Kind::Map && !item.entries().empty()) ||
                            (item.kind() == YamlNode::Kind::List && !item.items().empty());
        if (!nested) {
            out.append(indent, ' ');
            out += '-';
            TRY(renderValue(out, item, indent + 2));
            continue;
        }
        // A nested collection starts on the dash's line.
        std::string inner;
        if (item.kind() == YamlNode::Kind::Map) {
            TRY(renderMap(inner, item, indent + 2));
        } else {
            TRY(renderList(inner, item, indent + 2));
        }
        out.append(indent, ' ');
        out += "- ";
        out.append(inner, indent + 2);
    }
    return {};
}

}  // namespace

YamlNode YamlNode::text(std::string value) {
    YamlNode node(Kind::Text);
    node.text_ = std::move(value);
    return node;
}

YamlNode YamlNode::envRef(std::string name) {
    YamlNode node(Kind::EnvRef);
    node.text_ = std::move(name);
    return node;
}

YamlNode YamlNode::integer(int64_t value) {
    YamlNode node(Kind::Integer);
    node.integer_ = value;
    return node;
}

YamlNode YamlNode::boolean(bool value) {
    YamlNode node(Kind::Boolean);
    node.boolean_ = value;
    return node;
}

YamlNode YamlNode::map() { return YamlNode(Kind::Map); }

YamlNode YamlNode::list() { return YamlNode(Kind::List); }

YamlNode& YamlNode::add(std::string key, YamlNode value) {
    entries_.push_back(YamlEntry{std::move(key), std::move(value)});
    return *this;
}

YamlNode& YamlNode::push(YamlNode value) {
    items_.push_back(std::move(value));
    return *this;
}

Result<std::string> renderYaml(const YamlNode& root) {
    std::string out;
    if (root.kind() != YamlNode::Kind::Map) return fail(Error("document root is not a mapping"));
    if (root.entries().empty()) return std::string("{}\n");
    TRY(renderMap(out, root, 0));
    return out;
}

std::string escapeDollars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

bool isWritableEnvName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.';
    });
}

}  // namespace mlf
