/*
 * Validates the unit and field names a journal input filters by. fullUnitName appends ".service"
 * unless the text after the last dot is one of the listed unit types. unitNameProblem checks the
 * expanded name for length, characters and "@" placement, returning the first problem found as a
 * message. journalFieldProblem checks the field rule and, when only the case is wrong, suggests
 * the upper-case form.
 */
#include "config/journal_names.h"

#include <algorithm>
#include <array>

#include "util/quote.h"

namespace mlf {
namespace {

constexpr std::array<std::string_view, 11> UnitTypes = {"service", "socket", "device", "mount", "automount", "swap",
                                                        "target",  "path",   "timer",  "slice", "scope"};
constexpr size_t MaxUnitNameLength = 255;
constexpr size_t MaxFieldNameLength = 64;

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The unit type after the last dot, when it is one.
bool hasUnitSuffix(std::string_view name) {
    // Only the last dot counts: "a.b.socket" keeps its suffix "socket", while "app.conf" becomes
    // "app.conf.service".
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view suffix = name.substr(dot + 1);
    return std::find(UnitTypes.begin(), UnitTypes.end(), suffix) != UnitTypes.end();
}

}  // namespace

std::string fullUnitName(std::string_view name) {
    if (hasUnitSuffix(name)) return std::string(name);
    return std::string(name) + ".service";
}

std::optional<std::string> unitNameProblem(std::string_view name) {
    if (name.empty()) return "a unit name is required";
    // Glob characters are checked on the name as written, before ".service" is appended.
    if (name.find_first_of("*?[") != std::string_view::npos) {
        return "patterns are not supported: name each unit";
    }
    const std::string full = fullUnitName(name);
    // The limit applies after expansion, so "sshd" counts as "sshd.service", twelve characters.
    if (full.size() > MaxUnitNameLength) return "a unit name has at most 255 characters";
    for (char c : full) {
        if (!isAsciiAlnum(c) && c != ':' && c != '-' && c != '_' && c != '.' && c != '\\' && c != '@') {
            return "a unit name holds only ASCII letters, digits and \":-_.\\@\" (systemd-escape makes one of other "
                   "text)";
        }
    }
    const size_t dot = full.rfind('.');
    const std::string_view stem = std::string_view(full).substr(0, dot);
    if (stem.empty()) return "the unit name is empty before its suffix";
    const size_t at = stem.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0) return "a unit name does not start with \"@\"";
    if (stem.find('@', at + 1) != std::string_view::npos) return "a unit name holds at most one \"@\"";
    // "getty@" expands to "getty@.service"; the "@" is the stem's last character, so the message
    // suggests "getty@<instance>.service".
    if (at + 1 == stem.size()) {
        return "a template runs no process and has no entries of its own: name an instance, as in " +
               quote(std::string(stem) + "<instance>" + full.substr(dot));
    }
    return std::nullopt;
}

std::optional<std::string> journalFieldProblem(std::string_view name) {
    const bool valid = !name.empty() && name.size() <= MaxFieldNameLength &&
                       !(name.front() >= '0' && name.front() <= '9') &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    if (valid) return std::nullopt;
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    std::string problem =
        "is not a journal field name (upper-case letters, digits and \"_\", not starting with a digit, at most 64 "
        "characters)";
    // The check on the upper-cased name recurses at most once, since it either passes or differs
    // from nothing: "message" gets "did you mean MESSAGE", while "my-field" gets no suggestion
    // because "MY-FIELD" still fails.
    if (upper != name && !journalFieldProblem(upper)) problem += "; did you mean " + quote(upper) + "?";
    return problem;
}

}  // namespace mlf
