/*
 * Generates shell-completion scripts for bash, zsh, fish and powershell from the command tree.
 * modelOf flattens the tree once into a Model: a candidate list per reachable command (nodes) and
 * transitions keyed by "state/word" (steps). Each shell's generator renders that same model in its
 * own syntax. Bash and zsh share wordWalk, valueCompletion and candidateTable and differ only
 * through WordsSyntax and the case-pattern opener. completionScript picks a generator by shell
 * name, and completionCmd registers one subcommand per entry of shells, each finding the root from
 * itself when it runs.
 */
#include "commands/completion.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/quote.h"

namespace mlf::commands {
namespace {

// Each script walks the words before the cursor through the same table: it
// starts at the root ("_"), a command word moves it to that subcommand
// ("completion.bash"), a flag that takes a value skips the next word. The
// state then selects the candidates: command names, or flags when the word
// starts with a dash. When the word being completed is a flag's value, the
// flag's kind of value decides: forwarder names (asked from the program
// itself, with the --config given on the line), directories, or nothing.

struct Candidate {
    // The word offered (a command name, or a flag with its dashes) and its one-line description.
    std::string text;
    std::string help;
};

// One per command reached. Its key is the state name the scripts use: "_" for the root, otherwise
// the dotted path built in collect.
struct CommandNode {
    std::string key;
    std::vector<Candidate> commands;
    std::vector<Candidate> flags;
};

// A transition: in state `from`, the word `word` either moves to state `to`, or, when `to` is
// empty, marks a flag whose next word is its value.
struct Step {
    std::string from;
    std::string word;
    std::string to;  // empty: a flag whose value is the next word
    // Read only for flag steps; command steps keep the Text default.
    ValueKind value = ValueKind::Text;
    std::vector<std::string> choices{};  // the values of a Choice flag
};

// The word the scripts use for a kind of value.
const char* valueWord(ValueKind kind) {
    // Text breaks out to the final return, which also covers any value the switch does not name.
    switch (kind) {
        case ValueKind::ForwarderName: return "forwarder";
        case ValueKind::Directory: return "directory";
        case ValueKind::Choice: return "choice";
        case ValueKind::Text: break;
    }
    return "text";
}

// `program` is the name the scripts register completion for.
struct Model {
    std::string program;
    std::string function;  // shell function names start with it
    std::vector<CommandNode> nodes;
    std::vector<Step> steps;
};

// Depth-first, pre-order: a node is pushed before its children, and a command's flag steps come
// before the steps into its subcommands. For `help` directly under the root, the candidate list is
// the root's visible children, so `help <TAB>` offers command names. No step leads out of `help`,
// so the state stays there.
void collect(const Command& root, const Command& cmd, const std::string& key, Model& model) {
    CommandNode node{key, {}, {}};
    // `help` takes a command's name.
    const bool isHelp = cmd.get_parent() == &root && cmd.get_name() == "help";
    for (const Command* child : (isHelp ? root : cmd).visibleChildren()) {
        node.commands.push_back({child->get_name(), child->shortHelp()});
    }
    for (const FlagInfo& flag : cmd.flags()) {
        std::vector<std::string> names;
        // A flag with both names yields two candidates and, if it takes a value, two steps, for
        // example -c and --config, each carrying the same kind and choices.
        if (!flag.shortName.empty()) names.push_back("-" + flag.shortName);
        names.push_back("--" + flag.longName);
        for (const std::string& name : names) {
            node.flags.push_back({name, flag.help});
            if (flag.takesValue) model.steps.push_back({key, name, "", flag.valueKind, flag.choices});
        }
    }
    model.nodes.push_back(std::move(node));
    for (const Command* child : cmd.visibleChildren()) {
        // Children of the root get their bare name and deeper ones a dotted path: root child
        // "completion" becomes "completion", and its child "bash" becomes "completion.bash".
        const std::string childKey = key == "_" ? child->get_name() : key + "." + child->get_name();
        // The step into the child is recorded before recursing, so it precedes the child's own
        // steps.
        model.steps.push_back({key, child->get_name(), childKey});
        collect(root, *child, childKey, model);
    }
}

// Builds the model once per script; the function prefix is "__" plus the program name with every
// byte that is not an ASCII letter or digit replaced by '_', so "my-tool" gives "__my_tool".
Model modelOf(const Command& root) {
    Model model;
    model.program = root.get_name();
    model.function = "__";
    for (char c : model.program) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        model.function += word ? c : '_';
    }
    collect(root, root, "_", model);
    return model;
}

// 'text' for fish, where \ and ' are escaped inside single quotes.
std::string fishQuote(std::string_view text) {
    // Example: it's becomes 'it\'s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// 'text' for powershell, where a quote is doubled; the typographic single
// quotes also end a string there.
std::string psQuote(std::string_view text) {
    // Example: O'Brien becomes 'O''Brien'. The middle branch recognises the three-byte UTF-8
    // typographic quotes and emits each one twice, like an ASCII quote, then skips its two
    // trailing bytes. The i + 2 < size check keeps text[i + 2] in range.
    std::string out = "'";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out += "''";
        } else if (text.substr(i, 2) == "\xe2\x80" && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9b) {
            out += text.substr(i, 3);
            out += text.substr(i, 3);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out + "'";
}

// How bash and zsh name the words of the command line being completed.
struct WordsSyntax {
    std::string_view function;     // the completion function's name
    std::string_view prelude;      // lines that open its body before the walk
    std::string_view first;        // index of the first word after the program
    std::string_view limit;        // the variable holding the cursor's word index
    std::string_view words;        // the array of words
    std::string_view patternOpen;  // "(" where case patterns are written (pattern)
};

// The opening of the completion function shared by the bash and zsh scripts:
// a loop that walks the words before the cursor through the model's steps, leaving the command reached in $cmd, and
// in $skip whether the cursor is on a flag's value (of kind $value).
std::string wordWalk(const Model& m, const WordsSyntax& syntax) {
    // Opens the function with "name() {"; the doubled braces are fmt escapes. The generated loop
    // runs from `first` up to but not including `limit`, so the word under the cursor is never
    // walked. A value following --config is kept in $config for the forwarder-name query.
    std::string s = fmt::format("{}() {{\n", syntax.function);
    s += syntax.prelude;
    s += fmt::format(
        "    local cmd=_ skip=0 value=text flag='' config='' word i\n"
        "    local -a choices\n"
        "    for ((i = {}; i < {}; i++)); do\n"
        "        word=\"${{{}[i]}}\"\n"
        "        if ((skip)); then\n"
        "            skip=0\n"
        "            [[ \"$flag\" == --config ]] && config=\"$word\"\n"
        "            continue\n"
        "        fi\n"
        "        case \"$cmd/$word\" in\n",
        syntax.first, syntax.limit, syntax.words);
    // Each step becomes one case pattern "from/word". A word that matches none leaves $cmd
    // unchanged, so positional arguments and unknown words are passed over.
    for (const Step& step : m.steps) {
        std::string action = "cmd=" + shellQuote(step.to);
        if (step.to.empty()) {
            // A flag step sets skip so the next word is consumed as its value, and records the
            // value's kind and the flag itself.
            action = std::string("skip=1 value=") + valueWord(step.value) + " flag=" + shellQuote(step.word);
            // The choices array is assigned only by steps that carry values; it is read only when
            // the value kind is choice.
            if (!step.choices.empty()) {
                action += "; choices=(";
                for (const std::string& c : step.choices) action += " " + shellQuote(c);
                action += " )";
            }
        }
        // patternOpen is "(" for zsh and empty for bash.
        s += "            " + std::string(syntax.patternOpen) + shellQuote(step.from + "/" + step.word) + ") " +
             action + " ;;\n";
    }
    // The function body is left open: callers append the rest of the body and the closing brace.
    return s +
           "        esac\n"
           "    done\n";
}

// What the bash and zsh scripts do when the cursor is on a flag's value:
// complete forwarder names, directories or the flag's own values, then stop.
std::string valueCompletion(std::string_view patternOpen, std::string_view forwarderLines,
                            std::string_view directoryLines, std::string_view choiceLines) {
    // {0} opens every pattern. `return 0` ends the function after a value is completed, so command
    // and flag candidates are never offered there; the Text kind matches no pattern and offers
    // nothing.
    return fmt::format(
        "    if ((skip)); then\n"
        "        case \"$value\" in\n"
        "            {0}forwarder)\n"
        "{1}"
        "                ;;\n"
        "            {0}directory)\n"
        "{2}"
        "                ;;\n"
        "            {0}choice)\n"
        "{3}"
        "                ;;\n"
        "        esac\n"
        "        return 0\n"
        "    fi\n",
        patternOpen, forwarderLines, directoryLines, choiceLines);
}

// The case statement of the bash and zsh scripts that sets `commands` and
// `flags` for the command reached; `list` writes a list of candidates as
// the shell assigns it.
std::string candidateTable(const Model& m, std::string_view patternOpen,
                           const std::function<std::string(const std::vector<Candidate>&)>& list) {
    // The case is left open: callers write "esac" themselves at the start of their closing text.
    std::string s = "    case \"$cmd\" in\n";
    for (const CommandNode& node : m.nodes) {
        s += "        " + std::string(patternOpen) + shellQuote(node.key) + ")\n";
        s += "            commands=" + list(node.commands) + "\n";
        s += "            flags=" + list(node.flags) + "\n";
        s += "            ;;\n";
    }
    return s;
}

std::string bashScript(const Model& m) {
    // For example, "__my_tool_complete".
    const std::string fn = m.function + "_complete";
    // _offer compares by prefix in the shell itself and skips empty candidates.
    std::string s = fmt::format(
        "# bash completion for {0}\n"
        "# Load it with: source <({0} completion bash)\n"
        "\n"
        "# Adds to COMPREPLY each candidate after the first argument that starts\n"
        "# with it. The candidates are data: none is expanded or run (compgen -W\n"
        "# would expand them).\n"
        "{1}_offer() {{\n"
        "    local cur=\"$1\" candidate\n"
        "    shift\n"
        "    for candidate in \"$@\"; do\n"
        "        if [[ -n \"$candidate\" && \"$candidate\" == \"$cur\"* ]]; then COMPREPLY+=(\"$candidate\"); fi\n"
        "    done\n"
        "}}\n",
        m.program, m.function);
    // COMP_WORDS[0] is the program, so the walk starts at 1 and stops before COMP_CWORD. $cur is
    // read in the prelude, before the walk.
    s += wordWalk(m, {.function = fn,
                      .prelude = "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n",
                      .first = "1",
                      .limit = "COMP_CWORD",
                      .words = "COMP_WORDS",
                      .patternOpen = ""});
    // Cleared before value completion so each branch starts from an empty reply.
    s += "    COMPREPLY=()\n";
    // Forwarder names come from running the program as typed with the hidden command, passing
    // --config only when one was seen. Stderr is discarded, so a failing run simply offers
    // nothing.
    s += valueCompletion("",
                         fmt::format("                local -a names\n"
                                     "                mapfile -t names < <(\"${{COMP_WORDS[0]}}\" "
                                     "${{config:+--config \"$config\"}} {} 2>/dev/null)\n"
                                     "                {}_offer \"$cur\" \"${{names[@]}}\"\n",
                                     ForwarderNamesCommand, m.function),
                         "                mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n",
                         fmt::format("                {}_offer \"$cur\" \"${{choices[@]}}\"\n", m.function));
    // Declared empty before the case, so both stay empty if $cmd matches no node.
    s += "    local -a commands=() flags=()\n";
    // Only the texts are listed; the help strings are dropped for bash.
    s += candidateTable(m, "", [](const std::vector<Candidate>& cs) {
        std::string list = "(";
        for (const Candidate& c : cs) list += " " + shellQuote(c.text);
        return list + " )";
    });
    // Flags are offered when the word starts with a dash or the command has no subcommands, so a
    // leaf command offers flags even on an empty word.
    s += fmt::format(
        "    esac\n"
        "    if [[ \"$cur\" == -* || ${{#commands[@]}} -eq 0 ]]; then\n"
        "        {0}_offer \"$cur\" \"${{flags[@]}}\"\n"
        "    else\n"
        "        {0}_offer \"$cur\" \"${{commands[@]}}\"\n"
        "    fi\n"
        "}}\n"
        "complete -F {1} {2}\n",
        m.function, fn, shellQuote(m.program));
    return s;
}

// _describe splits "name:help" at the first unescaped colon, so colons and backslashes in the name
// are escaped and the help is left as it is. Example: "a:b" with help "x" gives a\:b:x.
std::string zshDescribeEntry(const Candidate& c) {
    std::string name;
    for (char ch : c.text) {
        if (ch == ':' || ch == '\\') name += '\\';
        name += ch;
    }
    return shellQuote(name + ":" + c.help);
}

std::string zshScript(const Model& m) {
    const std::string fn = m.function + "_complete";
    std::string s = fmt::format(
        "#compdef {0}\n"
        "# zsh completion for {0}\n"
        "# Load it with: source <({0} completion zsh)   (after compinit)\n",
        m.program);
    // In zsh, words[1] is the program and CURRENT is the cursor's index, so the walk starts at 2.
    s += wordWalk(
        m, {.function = fn, .prelude = "", .first = "2", .limit = "CURRENT", .words = "words", .patternOpen = "("});
    // $dir holds the --config pair only when a config was seen; unquoted and empty, it expands to
    // no words. The (f) flag splits the program's output into one name per line.
    s += valueCompletion("(",
                         fmt::format("                local -a names dir\n"
                                     "                [[ -n \"$config\" ]] && dir=(--config \"$config\")\n"
                                     "                names=(${{(f)\"$(${{words[1]}} $dir {} 2>/dev/null)\"}})\n"
                                     "                compadd -- $names\n",
                                     ForwarderNamesCommand),
                         "                _files -/\n", "                compadd -- \"${choices[@]}\"\n");
    s += "    local -a commands flags\n";
    // Each entry carries its help, which _describe shows beside the name.
    s += candidateTable(m, "(", [](const std::vector<Candidate>& cs) {
        std::string list = "(";
        for (const Candidate& c : cs) list += " " + zshDescribeEntry(c);
        return list + " )";
    });
    // When zsh autoloads the file as the function, the script calls the function at once. When it
    // is sourced after compinit, it registers the function with compdef. Otherwise it prints an
    // error to stderr.
    s += fmt::format(
        "    esac\n"
        "    if [[ \"${{words[CURRENT]}}\" == -* || ${{#commands}} -eq 0 ]]; then\n"
        "        _describe -t flags flag flags\n"
        "    else\n"
        "        _describe -t commands command commands\n"
        "    fi\n"
        "}}\n"
        "if [[ \"${{zsh_eval_context[-1]}}\" == loadautofunc ]]; then\n"
        "    {0} \"$@\"\n"
        "elif (( $+functions[compdef] )); then\n"
        "    compdef {0} {1}\n"
        "else\n"
        "    print -u2 -- {2}\n"
        "fi\n",
        fn, shellQuote(m.program), shellQuote(m.program + " completion: run compinit before loading this script"));
    return s;
}

// What the fish script's state names for the value of a flag: its kind, or
// for a flag with values of its own, the flag itself ("choice:status/-o").
std::string fishValue(const Step& step) {
    // Example: the step from "status" on word "-o" gives "choice:status/-o", so each choice flag
    // gets its own state and its own complete line.
    if (step.value == ValueKind::Choice) return "choice:" + step.from + "/" + step.word;
    return valueWord(step.value);
}

std::string fishScript(const Model& m) {
    const std::string state = m.function + "_state";
    const std::string in = m.function + "_in";
    const std::string names = m.function + "_forwarders";
    // The state function walks the tokens before the cursor, without the program, and prints
    // "__value:<kind>" when the last walked word is a flag awaiting its value, or the state key
    // otherwise. It does not track --config; the forwarders function scans for it on its own.
    std::string s = fmt::format(
        "# fish completion for {0}\n"
        "# Load it with: {0} completion fish | source\n"
        "function {1}\n"
        "    set -l cmd _\n"
        "    set -l skip 0\n"
        "    set -l value text\n"
        "    for word in (commandline -opc)[2..-1]\n"
        "        if test $skip -eq 1\n"
        "            set skip 0\n"
        "            continue\n"
        "        end\n"
        "        switch \"$cmd/$word\"\n",
        m.program, state);
    for (const Step& step : m.steps) {
        s += "            case " + fishQuote(step.from + "/" + step.word) + "\n";
        s += "                " +
             (step.to.empty() ? std::string("set skip 1; set value ") + fishQuote(fishValue(step))
                              : "set cmd " + fishQuote(step.to)) +
             "\n";
    }
    // The `in` function tests the state function's output against its argument. `complete -f`
    // turns off file completion for every position. The forwarders function scans words 2 to
    // count-1 for --config, so a later --config overrides an earlier one, and stderr is discarded.
    s += fmt::format(
        "        end\n"
        "    end\n"
        "    if test $skip -eq 1\n"
        "        echo __value:$value\n"
        "    else\n"
        "        echo $cmd\n"
        "    end\n"
        "end\n"
        "function {0}\n"
        "    test ({1}) = \"$argv[1]\"\n"
        "end\n"
        "function {3}\n"
        "    set -l words (commandline -opc)\n"
        "    set -l config\n"
        "    for i in (seq 2 (math (count $words) - 1))\n"
        "        if test \"$words[$i]\" = --config\n"
        "            set config --config $words[(math $i + 1)]\n"
        "        end\n"
        "    end\n"
        "    $words[1] $config {4} 2>/dev/null\n"
        "end\n"
        "complete -c {2} -f\n"
        "complete -c {2} -n {5} -a '({3})'\n"
        "complete -c {2} -n {6} -a '(__fish_complete_directories (commandline -ct))'\n",
        in, state, fishQuote(m.program), names, ForwarderNamesCommand, fishQuote(in + " __value:forwarder"),
        fishQuote(in + " __value:directory"));
    const std::string program = fishQuote(m.program);
    for (const Step& step : m.steps) {
        // Only choice steps get a line here, matched on their own "__value:choice:from/word"
        // state; their values are joined with spaces into one -a argument.
        if (step.value != ValueKind::Choice) continue;
        std::string values;
        for (const std::string& c : step.choices) values += (values.empty() ? "" : " ") + c;
        s += "complete -c " + program + " -n " + fishQuote(in + " __value:" + fishValue(step)) + " -a " +
             fishQuote(values) + "\n";
    }
    // Every command and flag candidate is conditioned on the state being exactly this node's key.
    for (const CommandNode& node : m.nodes) {
        const std::string cond = fishQuote(in + " " + node.key);
        for (const Candidate& c : node.commands) {
            s += "complete -c " + program + " -n " + cond + " -a " + fishQuote(c.text) + " -d " + fishQuote(c.help) +
                 "\n";
        }
        for (const Candidate& c : node.flags) {
            // Dashes are stripped: a long flag is given with -l and a short one with -s.
            const bool isLong = c.text.starts_with("--");
            const std::string name = c.text.substr(isLong ? 2 : 1);
            bool takesValue = false;
            for (const Step& step : m.steps) {
                // True when any flag step from this node names this word; -x then makes fish treat
                // the option as taking an argument, without file completion.
                takesValue |= step.to.empty() && step.from == node.key && step.word == c.text;
            }
            s += "complete -c " + program + " -n " + cond + (isLong ? " -l " : " -s ") + fishQuote(name) +
                 (takesValue ? " -x" : "") + " -d " + fishQuote(c.help) + "\n";
        }
    }
    return s;
}

// The tables use ordinal hashtables, so keys compare case-sensitively, unlike a default PowerShell
// hashtable. A flag step maps to '', which the walk reads as a flag awaiting its value.
std::string powershellScript(const Model& m) {
    std::string s = fmt::format(
        "# powershell completion for {0}\n"
        "# Load it with: {0} completion powershell | Out-String | Invoke-Expression\n"
        "Register-ArgumentCompleter -Native -CommandName {1} -ScriptBlock {{\n"
        "    param($wordToComplete, $commandAst, $cursorPosition)\n"
        "    $steps = [System.Collections.Hashtable]::new([System.StringComparer]::Ordinal)\n",
        m.program, psQuote(m.program));
    for (const Step& step : m.steps) {
        s += "    $steps[" + psQuote(step.from + "/" + step.word) + "] = " + psQuote(step.to) + "\n";
    }
    // The values of the flags that have their own, by the flag's step.
    s += "    $choices = [System.Collections.Hashtable]::new([System.StringComparer]::Ordinal)\n";
    for (const Step& step : m.steps) {
        // Only steps with values of their own get an entry.
        if (step.choices.empty()) continue;
        std::string values;
        for (const std::string& c : step.choices) values += (values.empty() ? "" : ", ") + psQuote(c);
        s += "    $choices[" + psQuote(step.from + "/" + step.word) + "] = @(" + values + ")\n";
    }
    s += "    $candidates = [System.Collections.Hashtable]::new([System.StringComparer]::Ordinal)\n";
    for (const CommandNode& node : m.nodes) {
        // Commands come first, then flags, and an empty help is replaced by the candidate's text.
        s += "    $candidates[" + psQuote(node.key) + "] = @(";
        bool first = true;
        for (const auto* list : {&node.commands, &node.flags}) {
            for (const Candidate& c : *list) {
                // `first` puts commas only between entries, never before the first.
                s += std::string(first ? "" : ",") + "\n        @{ Text = " + psQuote(c.text) +
                     "; Help = " + psQuote(c.help.empty() ? c.text : c.help) + " }";
                first = false;
            }
        }
        s += "\n    )\n";
    }
    // The walk skips the program and stops at the first element ending at or after the cursor, so
    // the word being completed is not walked. On a flag value, only choice flags offer values;
    // forwarder and directory values offer nothing here. If the state has no non-dash candidates,
    // flags are offered even without a dash.
    s += "    $cmd = '_'\n"
         "    $skip = $false\n"
         "    $valueOf = ''\n"
         "    foreach ($element in ($commandAst.CommandElements | Select-Object -Skip 1)) {\n"
         "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n"
         "        if ($skip) { $skip = $false; continue }\n"
         "        $key = $cmd + '/' + $element.Extent.Text\n"
         "        if ($steps.ContainsKey($key)) {\n"
         "            if ($steps[$key] -eq '') { $skip = $true; $valueOf = $key } else { $cmd = $steps[$key] }\n"
         "        }\n"
         "    }\n"
         "    $word = \"$wordToComplete\"\n"
         "    $ordinal = [System.StringComparison]::Ordinal\n"
         "    if ($skip) {\n"
         "        if ($choices.ContainsKey($valueOf)) {\n"
         "            foreach ($value in $choices[$valueOf]) {\n"
         "                if (-not $value.StartsWith($word, $ordinal)) { continue }\n"
         "                [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', "
         "$value)\n"
         "            }\n"
         "        }\n"
         "        return\n"
         "    }\n"
         "    $wantFlags = $word.StartsWith('-', $ordinal)\n"
         "    $hasCommands = @($candidates[$cmd] | Where-Object { -not $_.Text.StartsWith('-', $ordinal) }).Count -gt "
         "0\n"
         "    if (-not $hasCommands) { $wantFlags = $true }\n"
         "    foreach ($candidate in $candidates[$cmd]) {\n"
         "        $text = $candidate.Text\n"
         "        if ($text.StartsWith('-', $ordinal) -ne $wantFlags) { continue }\n"
         "        if (-not $text.StartsWith($word, $ordinal)) { continue }\n"
         "        $kind = if ($wantFlags) { 'ParameterName' } else { 'ParameterValue' }\n"
         "        [System.Management.Automation.CompletionResult]::new($text, $text, $kind, $candidate.Help)\n"
         "    }\n"
         "}\n";
    return s;
}

// A shell's name, its script generator and the loading advice appended to its long help.
struct Shell {
    const char* name;
    std::string (*script)(const Model&);
    const char* load;  // how to load it, for the long help
};

// The order here is also the order in which completionCmd adds the subcommands.
const Shell shells[] = {
    {"bash", bashScript,
     "The package installs this script in /usr/share/bash-completion/completions, so every new\n"
     "shell completes the commands once the bash-completion package is installed.\n\n"
     "Without the package, load it into the current shell:\n"
     "  source <(morvane-log-forwarder completion bash)\n"},
    {"zsh", zshScript,
     "The package installs this script in /usr/share/zsh/vendor-completions, so every new shell\n"
     "that runs compinit completes the commands.\n\n"
     "Without the package, load it into the current shell (compinit must have run):\n"
     "  source <(morvane-log-forwarder completion zsh)\n"},
    {"fish", fishScript,
     "The package installs this script in /usr/share/fish/vendor_completions.d, so every new\n"
     "shell completes the commands.\n\n"
     "Without the package, load it into the current shell:\n"
     "  morvane-log-forwarder completion fish | source\n"},
    {"powershell", powershellScript,
     "Load it into the current shell:\n"
     "  morvane-log-forwarder completion powershell | Out-String | Invoke-Expression\n\n"
     "Load it into every new shell: add that line to your PowerShell profile.\n"},
};

// Climbs parent links to the top app. The dynamic_cast to a reference throws std::bad_cast if that
// app is not a Command.
const Command& rootOf(const Command& cmd) {
    const CLI::App* app = &cmd;
    while (app->get_parent() != nullptr) app = app->get_parent();
    return dynamic_cast<const Command&>(*app);
}

}  // namespace

// Names match exactly and case-sensitively. An unknown name gives an error quoting it, and the
// model is rebuilt on every call.
Result<std::string> completionScript(std::string_view shell, const Command& root) {
    for (const Shell& s : shells) {
        if (shell == s.name) return s.script(modelOf(root));
    }
    return fail(makeError("no completion script for shell {}", quote(shell)));
}

// One subcommand per entry of shells, each printing its script when run.
CommandPtr completionCmd() {
    auto cmd = makeCommand({
        .name = "completion",
        .shortHelp = "Print a shell-completion script",
        .longHelp = "Print a script that makes bash, zsh, fish or powershell complete the commands and\n"
                    "flags of morvane-log-forwarder. The help of each shell's command tells how to load it.",
        .exitStatuses = {{"0", "the help was printed"}, {"1", "a command-line error"}},
    });
    for (const Shell& shell : shells) {
        // Copied into a std::string captured by value, so the run callback does not refer to the
        // loop's Shell.
        const std::string name = shell.name;
        cmd->add_subcommand(makeCommand({
            .name = name,
            .shortHelp = "Print the completion script for " + name,
            .longHelp = "Print the completion script for " + name + ".\n\n" + shell.load,
            .run = [name](const Command& self, const std::vector<std::string>&, const product::Places&,
                          std::ostream& out) -> Status {
                // rootOf(self) makes the script cover the whole tree; TRY passes an error from
                // completionScript back as the status.
                out << TRY(completionScript(name, rootOf(self)));
                return {};
            },
            .exitStatuses = {{"0", "the script was printed"}, {"1", "a command-line error"}},
        }));
    }
    return cmd;
}

}  // namespace mlf::commands
