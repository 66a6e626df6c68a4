/*
 * Translates the configuration's words for input kinds, read positions and multiline modes into
 * their enums; unknown text gives nullopt, and an empty read_from means the end. Multiline modes
 * use one table in both directions, so the name that is read and the name that is printed come
 * from the same entry.
 */
#include "config/models.h"

namespace mlf {

std::optional<InputKind> inputKindOf(std::string_view type) {
    if (type == "file") return InputKind::File;
    if (type == "syslog") return InputKind::Syslog;
    if (type == "journald") return InputKind::Journald;
    return std::nullopt;
}

std::optional<ReadFrom> readFromOf(std::string_view text) {
    if (text.empty() || text == "end") return ReadFrom::End;
    if (text == "beginning") return ReadFrom::Beginning;
    return std::nullopt;
}

namespace {

struct ModeName {
    MultilineMode mode;
    std::string_view name;
};
constexpr ModeName ModeNames[] = {
    {MultilineMode::HaltBefore, "halt_before"},
    {MultilineMode::HaltWith, "halt_with"},
    {MultilineMode::ContinueThrough, "continue_through"},
    {MultilineMode::ContinuePast, "continue_past"},
};

}  // namespace

std::optional<MultilineMode> multilineModeOf(std::string_view text) {
    for (const ModeName& m : ModeNames) {
        if (m.name == text) return m.mode;
    }
    return std::nullopt;
}

std::string_view multilineModeName(MultilineMode mode) {
    for (const ModeName& m : ModeNames) {
        if (m.mode == mode) return m.name;
    }
    // Reached only by a mode value that has no entry in the table.
    return {};
}

}  // namespace mlf
