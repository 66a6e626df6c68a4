// A small YAML writer for the collector document. It appends to one text
// buffer as the caller walks its records, with no tree in between: block
// style, two-space indentation with list entries indented under their key,
// no document markers, entries in the order given, and scalars that read
// back as the same text under both the YAML 1.2 core rules and the YAML 1.1
// words (old booleans, sexagesimal numbers, timestamps).
//
// The collector replaces environment references ($NAME, ${NAME}) in the raw
// text before it parses it, and reads "$$" as one "$". Every "$" of every
// text and key is therefore written as "$$"; only an environment reference
// is written with a single "$", for the collector to fill in.
//
// The output depends on the calls alone: no state outlives a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mlf {

class YamlWriter {
public:
    // Appends to `out`, which may already hold text (a header).
    explicit YamlWriter(std::string& out);
    ~YamlWriter();
    YamlWriter(const YamlWriter&) = delete;
    YamlWriter& operator=(const YamlWriter&) = delete;

    // The root must be a map. Every map and list is opened as the root, as
    // the value of a key or as an entry of a list, and closed before its
    // parent; an empty one is written in flow form, {} or [].
    void beginMap();
    void endMap();
    void beginList();
    void endList();

    // A key of the open map; the next call writes its value.
    void key(std::string_view key);

    // Values, after a key or as entries of the open list.
    void text(std::string_view value);
    // A reference ${name} to an environment variable, written double-quoted.
    // The name must consist of ASCII letters, digits, '_' and '.'.
    void envRef(std::string_view name);
    // A reference SECRET[backend.key] to a secret the collector reads itself,
    // written double-quoted. Both names must consist of ASCII letters,
    // digits and '_' (the key may also hold '.').
    void secretRef(std::string_view backend, std::string_view key);
    void integer(int64_t value);
    void boolean(bool value);

    // Success once the root map is closed; otherwise the first failure (a
    // text that is not valid UTF-8, a reference name that cannot be written,
    // or calls out of place). What was appended before a failure is of no use.
    Status finish() const;

private:
    enum class Opener { Root, AfterKey, AfterDash };
    struct Frame {
        bool isMap;
        size_t indent;  // where its keys or dashes stand
        Opener opener;  // how its first line joins the text before it
        size_t count = 0;
    };

    // Writes what stands before a value and sets the indentation of what it
    // holds; false (with the failure recorded) when no value is expected.
    bool openValue(bool collection, Opener& opener, size_t& indent);
    void beginCollection(bool isMap);
    void endCollection(bool isMap);
    // The start of a new line of the innermost collection.
    void startLine(Frame& frame);
    void scalar(std::string_view text, bool isKey, size_t indent);
    void failWith(const char* message);

    std::string& out_;
    std::vector<Frame> stack_;
    bool keyPending_ = false;
    bool done_ = false;
    std::optional<Error> error_;
    struct NumberPatterns;
    std::unique_ptr<NumberPatterns> numbers_;  // compiled on first need
};

// The text with every "$" doubled, as the collector reads "$$" as "$".
std::string escapeDollars(std::string_view text);

// Whether name may appear in an environment reference written to the file.
bool isWritableEnvName(std::string_view name);

}  // namespace mlf
