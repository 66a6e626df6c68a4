/*
 * Checks a pattern twice: first a scan for constructs that the collector rejects or reads
 * differently from RE2, then a compile with RE2. A pattern that fails both reports the syntax
 * difference, not RE2's message. No problem means std::nullopt.
 */
#include "config/collector_regex.h"

#include <re2/re2.h>

#include <string_view>

namespace mlf {
namespace {

constexpr std::string_view OnlyInOneSyntax = "is read differently by RE2 and by the collector";

// The constructs of the collector's syntax that RE2 would read otherwise.
std::optional<Error> syntaxDifference(std::string_view p) {
    // True between a "[" that opens a bracketed class and the "]" that closes it; escapes are
    // skipped in both states.
    bool inClass = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 == p.size()) break;  // RE2 reports the trailing backslash
            const char next = p[i + 1];
            if (next == 'C') return Error("\\C (any byte) is not accepted by the collector's regular expressions");
            if (next == 'Q') {
                return Error(
                    "\\Q...\\E (a quoted run) is not accepted by the collector's regular expressions: escape each "
                    "character instead");
            }
            // Skips the escaped character, so "\[" or "\]" never opens or closes a class.
            ++i;
            continue;
        }
        if (!inClass) {
            if (c != '[') continue;
            inClass = true;
            // A "]" first (after an optional "^") is a plain character.
            if (i + 1 < p.size() && p[i + 1] == '^') ++i;
            // Example: for "[^]a]", i moves from '[' to '^' to ']', so the next step reads 'a'
            // still inside the class, and the final "]" closes it.
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;
            continue;
        }
        if (c == ']') {
            inClass = false;
        } else if (c == '[') {
            // A POSIX class such as "[:alpha:]" is jumped over up to its ":]"; without a closing
            // ":]" the "[" is reported.
            if (i + 1 < p.size() && p[i + 1] == ':') {
                const size_t end = p.find(":]", i + 2);
                if (end != std::string_view::npos) {
                    i = end + 1;
                    continue;
                }
            }
            return Error(std::string("a \"[\" inside a bracketed class ") + std::string(OnlyInOneSyntax) +
                         " (a nested class there, a plain character here): write \\[");
        } else if ((c == '&' || c == '-' || c == '~') && i + 1 < p.size() && p[i + 1] == c) {
            return Error(std::string("\"") + c + c + "\" inside a bracketed class " + std::string(OnlyInOneSyntax) +
                         " (a set operation there, two plain characters here): write \\" + c + "\\" + c);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Error> collectorRegexProblem(const std::string& pattern) {
    if (auto difference = syntaxDifference(pattern)) return difference;
    RE2::Options options;
    // The failure reaches the caller only through re.error(), not through RE2's own log.
    options.set_log_errors(false);
    const RE2 re(pattern, options);
    if (!re.ok()) return makeError("not a valid regular expression: {}", re.error());
    return std::nullopt;
}

}  // namespace mlf
