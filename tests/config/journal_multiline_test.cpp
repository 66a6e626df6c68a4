// The journal input and multi-line events of file inputs, as written in a
// forwarder file: what is accepted, what is refused and where, and the
// remarks on settings that ship more than the operator may mean.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/collector_regex.h"
#include "config/journal_names.h"
#include "config/loader.h"
#include "config/validate.h"
#include "support/process.h"

namespace mlf {
namespace {

using test::TempDir;

// The main file sets only a log level, so forwarder "j" comes from forwarders.d/j.yaml alone, and
// every line:column in the expectations counts within that forwarder file.
const char* const MainFile = "log_level: info\n";

// A forwarder file with one forwarder "j" whose input is `input` (lines
// indented by six spaces) and whose output is an HTTP endpoint. The input
// starts on line 4.
std::string forwarderFile(const std::string& input) {
    return "forwarders:\n  j:\n    input:\n" + input + "    output: {url: \"https://ingest.example.test/\"}\n";
}

// Only one of `problems` and `cfg` is filled: `problems` when load fails and `cfg` when it
// succeeds. `warnings` is filled in both cases, because the report is read after either outcome.
struct Loaded {
    std::vector<std::string> problems;  // "line:column: message" of each, the file's path left out
    std::vector<std::string> warnings;  // the same for warnings
    std::optional<Config> cfg;
};

// Each call gets a fresh temporary directory, so nothing carries over between cases. Messages are
// normalised before they are stored, so the expectations do not depend on where the directory was
// made.
Loaded loadInput(const std::string& input) {
    TempDir dir;
    dir.write("morvane.conf", MainFile);
    dir.write("forwarders.d/j.yaml", forwarderFile(input));
    // With the trailing colon, this prefix is how located messages begin; erasing it leaves
    // "line:column: message".
    const std::string file = dir.sub("forwarders.d/j.yaml") + ":";
    const std::string path = dir.sub("forwarders.d/j.yaml");
    // The leading "path:" is removed first. Then only the first remaining occurrence of the path
    // is replaced by "{file}", as in the YAML stage's "failed to parse {file}".
    auto strip = [&](std::string text) {
        if (text.starts_with(file)) text.erase(0, file.size());
        if (size_t at = text.find(path); at != std::string::npos) text.replace(at, path.size(), "{file}");
        return text;
    };
    LoadReport report;
    // The report is passed in so that warnings are collected even when the configuration is valid.
    auto cfg = load(dir.path(), &report);
    Loaded out;
    if (cfg) {
        out.cfg = std::move(*cfg);
    } else {
        // problemsOf gives one entry per problem, in order. So a list with an empty unit and
        // "a@b@c" yields two strings, each with its own column.
        for (const Error& p : problemsOf(cfg.error())) out.problems.push_back(strip(p.message()));
    }
    // Warnings are gathered whatever the outcome, so a refused file can still be checked for its
    // remarks.
    for (const ConfigWarning& w : report.warnings) out.warnings.push_back(strip(w.text()));
    return out;
}

// An empty `problems` list means the input must load, not just produce no problems.
struct InputCase {
    const char* label;
    std::string input;
    std::vector<std::string> problems;
};

// Only problems are compared here; warnings are not. That is why valid cases such as a journal
// input with no filters pass here even though they warn; those warnings are checked in a separate
// test.
void expectProblems(const InputCase& c) {
    const Loaded got = loadInput(c.input);
    EXPECT_EQ(got.problems, c.problems) << c.label;
    // A load that fails without any listed problem would still match an empty list. Requiring a
    // config closes that gap.
    if (c.problems.empty()) {
        EXPECT_TRUE(got.cfg.has_value()) << c.label;
    }
}

TEST(JournalInputTest, AcceptedAndRefusedWithTheirPlaces) {
    // Unit names are checked with the ".service" suffix added. 248 letters plus ".service" is 256
    // characters and is refused, while 247 plus the suffix is exactly 255 and accepted. "cron" and
    // "cron.service" conflict because both name _SYSTEMD_UNIT="cron.service". A list where a
    // mapping belongs fails in the YAML stage, so its message has the loader's prefix and no
    // line:column of its own.
    const InputCase cases[] = {
        {"everything", "      type: journald\n", {}},
        {"all keys",
         "      type: journald\n"
         "      units: [ssh, systemd-logind.service, getty@tty1, \"dev-disk-by\\\\x2duuid.device\"]\n"
         "      exclude_units: [cron.service]\n"
         "      matches: {PRIORITY: [\"0\", \"1\"], _TRANSPORT: kernel}\n"
         "      exclude_matches: {SYSLOG_IDENTIFIER: [CRON]}\n"
         "      read_from: beginning\n"
         "      journal_directory: /srv/journal\n",
         {}},
        {"unit with a space",
         "      type: journald\n      units: [ssh, \"my app\"]\n",
         {"5:20: forwarder \"j\": input.units.1 \"my app\": a unit name holds only ASCII letters, digits and "
          "\":-_.\\@\" (systemd-escape makes one of other text)"}},
        {"unit pattern",
         "      type: journald\n      exclude_units: [\"nginx*\"]\n",
         {"5:23: forwarder \"j\": input.exclude_units.0 \"nginx*\": patterns are not supported: name each unit"}},
        {"template unit",
         "      type: journald\n      units: [getty@.service]\n",
         {"5:15: forwarder \"j\": input.units.0 \"getty@.service\": a template runs no process and has no entries "
          "of its own: name an instance, as in \"getty@<instance>.service\""}},
        {"empty unit and two @",
         "      type: journald\n      units: [\"\", a@b@c]\n",
         {"5:15: forwarder \"j\": input.units.0 \"\": a unit name is required",
          "5:19: forwarder \"j\": input.units.1 \"a@b@c\": a unit name holds at most one \"@\""}},
        {"unit name too long",
         "      type: journald\n      units: [" + std::string(248, 'a') + "]\n",
         {"5:15: forwarder \"j\": input.units.0 \"" + std::string(248, 'a') +
          "\": a unit name has at most 255 characters"}},
        {"unit name of 255 characters with its suffix",
         "      type: journald\n      units: [" + std::string(247, 'a') + "]\n",
         {}},
        {"lower-case field",
         "      type: journald\n      matches:\n        priority: [\"3\"]\n",
         {"6:9: forwarder \"j\": input.matches: \"priority\" is not a journal field name (upper-case letters, "
          "digits and \"_\", not starting with a digit, at most 64 characters); did you mean \"PRIORITY\"?"}},
        {"field starting with a digit, field with a dash",
         "      type: journald\n      exclude_matches: {1ABC: [x], MY-FIELD: [y]}\n",
         {"5:25: forwarder \"j\": input.exclude_matches: \"1ABC\" is not a journal field name (upper-case "
          "letters, digits and \"_\", not starting with a digit, at most 64 characters)",
          "5:36: forwarder \"j\": input.exclude_matches: \"MY-FIELD\" is not a journal field name (upper-case "
          "letters, digits and \"_\", not starting with a digit, at most 64 characters)"}},
        {"field of 65 characters",
         "      type: journald\n      matches: {" + std::string(65, 'F') + ": [x]}\n",
         {"5:17: forwarder \"j\": input.matches: \"" + std::string(65, 'F') +
          "\" is not a journal field name (upper-case letters, digits and \"_\", not starting with a digit, at "
          "most 64 characters)"}},
        {"field without values",
         "      type: journald\n      matches: {PRIORITY: []}\n",
         {"5:17: forwarder \"j\": input.matches.PRIORITY must list at least one value"}},
        {"matches not a mapping",
         "      type: journald\n      matches: [PRIORITY]\n",
         {"failed to load forwarder configs: failed to parse {file}: failed to parse YAML: line 5: matches: expected a "
          "mapping of journal fields to lists of values, found a list"}},
        {"a pair both read and left out",
         "      type: journald\n      units: [ssh]\n      exclude_matches: {_SYSTEMD_UNIT: [ssh.service]}\n",
         {"6:25: forwarder \"j\": _SYSTEMD_UNIT=\"ssh.service\" is both read and left out (units are entries of "
          "_SYSTEMD_UNIT): keep one"}},
        {"a unit both read and left out",
         "      type: journald\n      units: [cron]\n      exclude_units: [cron.service]\n",
         {"6:23: forwarder \"j\": _SYSTEMD_UNIT=\"cron.service\" is both read and left out (units are entries of "
          "_SYSTEMD_UNIT): keep one"}},
        {"read_from",
         "      type: journald\n      units: [ssh]\n      read_from: start\n",
         {"6:18: forwarder \"j\": read_from must be 'beginning' or 'end'"}},
        {"relative journal directory",
         "      type: journald\n      units: [ssh]\n      journal_directory: journal\n",
         {"6:26: forwarder \"j\": input.journal_directory must be an absolute path"}},
        {"parse json",
         "      type: journald\n      units: [ssh]\n      parse: json\n",
         {"6:14: forwarder \"j\": input.parse: json requires either input.type: syslog or input.format: syslog"}},
    };
    // Each case is loaded in its own directory, and its label is printed when an expectation
    // fails.
    for (const InputCase& c : cases) expectProblems(c);
}

// Keys that the input's type makes no use of are warned about where they are
// written, and the configuration stays valid.
TEST(JournalInputTest, KeysOfOtherKindsAreWarnedAbout) {
    // Each case lists warnings in file order, each placed at the column of the key itself. That is
    // column 7 for keys indented by six spaces.
    const struct {
        const char* label;
        std::string input;
        std::vector<std::string> warnings;
    } cases[] = {
        {"keys of file inputs on a journal input",
         "      type: journald\n      units: [ssh]\n      format: syslog\n      path: /x.log\n"
         "      multiline: {start_pattern: a, condition_pattern: b, mode: halt_with}\n",
         {"6:7: key \"format\" in the input of forwarder \"j\" does nothing for type \"journald\" (it is for file "
          "inputs)",
          "7:7: key \"path\" in the input of forwarder \"j\" does nothing for type \"journald\" (it is for file "
          "inputs)",
          "8:7: key \"multiline\" in the input of forwarder \"j\" does nothing for type \"journald\" (it is for file "
          "inputs)"}},
        {"journal keys on a file input",
         "      type: file\n      path: /var/log/x.log\n      units: [ssh]\n      journal_directory: /j\n",
         {"6:7: key \"units\" in the input of forwarder \"j\" does nothing for type \"file\" (it is for journald "
          "inputs)",
          "7:7: key \"journal_directory\" in the input of forwarder \"j\" does nothing for type \"file\" (it is for "
          "journald inputs)"}},
        {"multiline and matches on a syslog listener",
         "      type: syslog\n      mode: udp\n      address: 127.0.0.1:5514\n"
         "      multiline: {start_pattern: a, condition_pattern: b, mode: halt_with}\n"
         "      matches: {PRIORITY: [\"3\"]}\n",
         {"7:7: key \"multiline\" in the input of forwarder \"j\" does nothing for type \"syslog\" (it is for file "
          "inputs)",
          "8:7: key \"matches\" in the input of forwarder \"j\" does nothing for type \"syslog\" (it is for journald "
          "inputs)"}},
    };
    // These keys do nothing for the chosen type, but they are not errors, so the problem list must
    // stay empty while the warnings match exactly.
    for (const auto& c : cases) {
        const Loaded got = loadInput(c.input);
        EXPECT_EQ(got.problems, std::vector<std::string>{}) << c.label;
        EXPECT_EQ(got.warnings, c.warnings) << c.label;
    }
}

// The warning sits at 4:13, the value "journald" after "      type: " (12 characters). Exclusions
// alone still count as no filter. read_from: beginning adds a second warning only when nothing is
// filtered, and never for a file input.
TEST(JournalInputTest, WarnsWhenEverythingIsShipped) {
    const struct {
        const char* label;
        std::string input;
        std::vector<std::string> warnings;
    } cases[] = {
        {"no filters",
         "      type: journald\n",
         {"4:13: forwarder \"j\": a journald input with no units and no matches ships every entry of the journal "
          "(every service and the kernel); name units or matches to ship less"}},
        {"no filters, from the beginning",
         "      type: journald\n      read_from: beginning\n",
         {"4:13: forwarder \"j\": a journald input with no units and no matches ships every entry of the journal "
          "(every service and the kernel); name units or matches to ship less",
          "5:18: forwarder \"j\": read_from: beginning without units or matches ships the whole journal of the "
          "current boot on the first start"}},
        {"only exclusions are no filter",
         "      type: journald\n      exclude_units: [cron]\n",
         {"4:13: forwarder \"j\": a journald input with no units and no matches ships every entry of the journal "
          "(every service and the kernel); name units or matches to ship less"}},
        {"units", "      type: journald\n      units: [ssh]\n      read_from: beginning\n", {}},
        {"matches", "      type: journald\n      matches: {_TRANSPORT: [kernel]}\n", {}},
        {"file input", "      type: file\n      path: /var/log/x.log\n      read_from: beginning\n", {}},
    };
    // Only the absence of problems and the exact warnings are checked; the loaded config is not
    // inspected.
    for (const auto& c : cases) {
        const Loaded got = loadInput(c.input);
        EXPECT_TRUE(got.problems.empty()) << c.label;
        EXPECT_EQ(got.warnings, c.warnings) << c.label;
    }
}

TEST(JournalInputTest, ReadsEveryKeyIntoTheRecord) {
    // The scalar "_TRANSPORT: kernel" is expected to come back as a one-element list. read_from is
    // left out, so its default can be checked.
    const Loaded got = loadInput(
        "      type: journald\n      units: [ssh, cron.service]\n      exclude_units: [getty@tty1]\n"
        "      matches: {PRIORITY: [\"0\", \"1\"], _TRANSPORT: kernel}\n"
        "      exclude_matches: {SYSLOG_IDENTIFIER: [CRON]}\n      journal_directory: /srv/j\n");
    // If loading fails, the first problem is printed so the cause is visible.
    ASSERT_TRUE(got.cfg.has_value()) << (got.problems.empty() ? "" : got.problems.front());
    const ForwarderInput& in = got.cfg->forwarders.at("j")->input;
    EXPECT_EQ(in.kind(), InputKind::Journald);
    // Units are stored as written: "ssh" is not expanded to "ssh.service" in the record, even
    // though checks compare full names.
    EXPECT_EQ(in.units, (std::vector<std::string>{"ssh", "cron.service"}));
    EXPECT_EQ(in.excludeUnits, (std::vector<std::string>{"getty@tty1"}));
    EXPECT_EQ(in.matches, (JournalMatches{{"PRIORITY", {"0", "1"}}, {"_TRANSPORT", {"kernel"}}}));
    EXPECT_EQ(in.excludeMatches, (JournalMatches{{"SYSLOG_IDENTIFIER", {"CRON"}}}));
    EXPECT_EQ(in.journalDirectory, "/srv/j");
    // With no read_from in the file, readFromOf yields ReadFrom::End.
    EXPECT_EQ(readFromOf(in.readFrom), ReadFrom::End);
}

TEST(JournalNamesTest, UnitsWithoutASuffixAreServices) {
    const std::pair<const char*, const char*> cases[] = {
        {"ssh", "ssh.service"},
        {"ssh.service", "ssh.service"},
        {"sysinit.target", "sysinit.target"},
        {"var-log.mount", "var-log.mount"},
        {"user@1000", "user@1000.service"},
        {"user-1000.slice", "user-1000.slice"},
        // A dot alone makes no suffix: only a unit type does.
        {"app.v2", "app.v2.service"},
    };
    for (const auto& [name, full] : cases) EXPECT_EQ(fullUnitName(name), full) << name;
}

TEST(MultilineInputTest, AcceptedAndRefusedWithTheirPlaces) {
    auto file = [](const std::string& multiline) {
        return "      type: file\n      path: /var/log/app/*.log\n      multiline:\n" + multiline;
    };
    // Within a single-quoted YAML value, a backslash is literal. So '\\\\C' in the C++ source
    // reaches the regex as \\C, an escaped backslash followed by a plain C, which is accepted. The
    // timeout range is 1 to 3600000 inclusive: 3600000 passes, while 3600001 and -5 are refused at
    // the value. "1s" fails earlier, in the YAML stage.
    const InputCase cases[] = {
        {"stack traces",
         file("        start_pattern: '^[^\\s]'\n        condition_pattern: '^[\\s]+'\n"
              "        mode: continue_through\n"),
         {}},
        {"timestamps, every mode's name",
         file("        start_pattern: '^\\d{4}-\\d{2}-\\d{2}'\n        condition_pattern: '^\\d{4}-\\d{2}-\\d{2}'\n"
              "        mode: halt_before\n        timeout_ms: 3600000\n"),
         {}},
        {"Unicode classes RE2 knows",
         file("        start_pattern: '^\\p{Lu}\\p{Greek}'\n"
              "        condition_pattern: '(?i)^\\s'\n        mode: halt_with\n"),
         {}},
        {"nothing given",
         file("        timeout_ms: 10\n"),
         {"6:7: forwarder \"j\": input.multiline.start_pattern is required",
          "6:7: forwarder \"j\": input.multiline.condition_pattern is required",
          "6:7: forwarder \"j\": input.multiline.mode is required: halt_before, halt_with, continue_through or "
          "continue_past"}},
        {"unknown mode",
         file("        start_pattern: a\n        condition_pattern: b\n        mode: halt\n"),
         {"9:15: forwarder \"j\": input.multiline.mode must be 'halt_before', 'halt_with', 'continue_through' or "
          "'continue_past'"}},
        {"unclosed group",
         file("        start_pattern: '^(ERROR'\n        condition_pattern: b\n        mode: continue_past\n"),
         {"7:24: forwarder \"j\": input.multiline.start_pattern \"^(ERROR\": not a valid regular expression: "
          "missing ): ^(ERROR"}},
        {"look-behind and back-reference",
         file("        start_pattern: '(?<=x)a'\n        condition_pattern: '(a)\\1'\n        mode: halt_with\n"),
         {"7:24: forwarder \"j\": input.multiline.start_pattern \"(?<=x)a\": not a valid regular expression: "
          "invalid perl operator: (?<",
          "8:28: forwarder \"j\": input.multiline.condition_pattern \"(a)\\\\1\": not a valid regular expression: "
          "invalid escape sequence: \\1"}},
        {"escapes the collector refuses",
         file("        start_pattern: '\\C'\n        condition_pattern: '\\Q.*\\E'\n        mode: halt_with\n"),
         {"7:24: forwarder \"j\": input.multiline.start_pattern \"\\\\C\": \\C (any byte) is not accepted by the "
          "collector's regular expressions",
          "8:28: forwarder \"j\": input.multiline.condition_pattern \"\\\\Q.*\\\\E\": \\Q...\\E (a quoted run) is "
          "not accepted by the collector's regular expressions: escape each character instead"}},
        {"an escaped backslash before C is a literal C",
         file("        start_pattern: '\\\\C'\n        condition_pattern: b\n        mode: halt_with\n"),
         {}},
        {"timeouts",
         file("        start_pattern: a\n        condition_pattern: b\n        mode: halt_with\n"
              "        timeout_ms: 3600001\n"),
         {"10:21: forwarder \"j\": input.multiline.timeout_ms must be between 1 and 3600000 (one hour)"}},
        {"negative timeout",
         file("        start_pattern: a\n        condition_pattern: b\n        mode: halt_with\n"
              "        timeout_ms: -5\n"),
         {"10:21: forwarder \"j\": input.multiline.timeout_ms must be between 1 and 3600000 (one hour)"}},
        {"timeout not a number",
         file("        start_pattern: a\n        condition_pattern: b\n        mode: halt_with\n"
              "        timeout_ms: 1s\n"),
         {"failed to load forwarder configs: failed to parse {file}: failed to parse YAML: line 10: timeout_ms: "
          "expected an integer, found \"1s\""}},
    };
    // The same shared helper is used, so accepted cases must also produce a config.
    for (const InputCase& c : cases) expectProblems(c);
}

// A misspelt key is warned about where it is written, and what it was meant
// to set is missing.
TEST(MultilineInputTest, UnknownKeysAreWarnedAboutWhereWritten) {
    const Loaded got = loadInput(
        "      type: file\n      path: /x.log\n      multiline:\n        start_pattern: a\n"
        "        condition_patern: b\n        mode: halt_with\n");
    EXPECT_EQ(got.problems,
              (std::vector<std::string>{"6:7: forwarder \"j\": input.multiline.condition_pattern is required"}));
    // The warning suggests the closest known key name.
    EXPECT_EQ(got.warnings, (std::vector<std::string>{
                                "8:9: unknown key \"condition_patern\" in input.multiline of forwarder \"j\" (did "
                                "you mean \"condition_pattern\"?)"}));
}

// What the check lets through the collector compiles too: RE2's verdict,
// less what RE2 reads otherwise.
TEST(CollectorRegexTest, WhatTheCollectorCompiles) {
    // An empty expected string means collectorRegexProblem returns nothing. Brackets are allowed
    // as a leading "]" or as an escaped "\[", but a bare "[" inside a class is refused. "&&" and
    // "--" are refused only inside a bracketed class; outside one, as in "a&&b--c", they pass.
    // RE2's own rejections come back prefixed "not a valid regular expression:".
    const std::pair<const char*, const char*> cases[] = {
        {"^\\s+at ", ""},
        {"^\\d{4}-\\d{2}-\\d{2}[T ]", ""},
        {"[]a]", ""},
        {"[^]a]", ""},
        {"[[:alpha:]_]+", ""},
        {"[a-z-]", ""},
        {"\\[\\w+\\]", ""},
        {"(?P<level>ERROR|WARN)", ""},
        {"[\\[\\]]", ""},
        {"\\\\C", ""},
        {"\\C", "\\C (any byte) is not accepted by the collector's regular expressions"},
        {"a\\Qb.c\\E",
         "\\Q...\\E (a quoted run) is not accepted by the collector's regular expressions: escape each character "
         "instead"},
        {"[[a]]",
         "a \"[\" inside a bracketed class is read differently by RE2 and by the collector (a nested class there, a "
         "plain character here): write \\["},
        {"^[[]",
         "a \"[\" inside a bracketed class is read differently by RE2 and by the collector (a nested class there, a "
         "plain character here): write \\["},
        {"[a-z&&[^aeiou]]",
         "\"&&\" inside a bracketed class is read differently by RE2 and by the collector (a set operation there, two "
         "plain characters here): write \\&\\&"},
        {"[a-z--b]",
         "\"--\" inside a bracketed class is read differently by RE2 and by the collector (a set operation there, two "
         "plain characters here): write \\-\\-"},
        {"a&&b--c", ""},
        {"(", "not a valid regular expression: missing ): ("},
        {"\\p{Letter}", "not a valid regular expression: invalid character class range: \\p{Letter}"},
        {"a\\", "not a valid regular expression: trailing \\"},
    };
    for (const auto& [pattern, problem] : cases) {
        const auto got = collectorRegexProblem(pattern);
        // A present result is turned into its message and an absent one into "", so one comparison
        // covers both outcomes.
        EXPECT_EQ(got ? got->message() : "", problem) << pattern;
    }
}

}  // namespace
}  // namespace mlf
