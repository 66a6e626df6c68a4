// The names a journal input is filtered by: units, as systemd names them, and
// journal fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mlf {

// The field of an entry that names the unit that wrote it.
inline constexpr std::string_view JournalUnitField = "_SYSTEMD_UNIT";

// The unit name as the journal records it: a name without the suffix of a
// unit type ("sshd") is a service ("sshd.service").
std::string fullUnitName(std::string_view name);

// Why `name` (as written, before fullUnitName) names no unit the journal can
// hold entries of, or nullopt when it names one: at most 255 characters,
// ASCII letters, digits and ":-_.\" with at most one "@" that a non-empty
// instance follows (a template such as getty@.service runs no process
// itself).
std::optional<std::string> unitNameProblem(std::string_view name);

// Why `name` is no journal field name, or nullopt: upper-case ASCII letters,
// digits and "_", not starting with a digit, at most 64 characters.
std::optional<std::string> journalFieldProblem(std::string_view name);

}  // namespace mlf
