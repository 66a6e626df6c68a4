// A small YAML writer for the collector document: block style, two-space
// indentation with list entries indented under their key, no document
// markers, entries in the order given, and scalars that read back as the
// same text under both the YAML 1.2 core rules and the YAML 1.1 words
// (old booleans, sexagesimal numbers, timestamps).
//
// The collector replaces environment references ($NAME, ${NAME}) in the raw
// text before it parses it, and reads "$$" as one "$". Every "$" of every
// text and key is therefore written as "$$"; only an environment reference
// node is written with a single "$", for the collector to fill in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mlf {

class YamlNode;

struct YamlEntry;

class YamlNode {
public:
    enum class Kind { Text, EnvRef, Integer, Boolean, Map, List };

    static YamlNode text(std::string value);
    // A reference ${name} to an environment variable, written double-quoted.
    // The name must consist of ASCII letters, digits, '_' and '.'.
    static YamlNode envRef(std::string name);
    static YamlNode integer(int64_t value);
    static YamlNode boolean(bool value);
    static YamlNode map();
    static YamlNode list();

    // Adds an entry to a map; entries are written in the order added.
    YamlNode& add(std::string key, YamlNode value);
    // Adds an entry to a list.
    YamlNode& push(YamlNode value);

    Kind kind() const { return kind_; }
    const std::string& textValue() const { return text_; }
    int64_t integerValue() const { return integer_; }
    bool booleanValue() const { return boolean_; }
    const std::vector<YamlEntry>& entries() const { return entries_; }
    const std::vector<YamlNode>& items() const { return items_; }

private:
    explicit YamlNode(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    int64_t integer_ = 0;
    bool boolean_ = false;
    std::vector<YamlEntry> entries_;
    std::vector<YamlNode> items_;
};

struct YamlEntry {
    std::string key;
    YamlNode value;
};

// Renders a mapping as a whole document, ending with one line break. Fails
// on a text that is not valid UTF-8 (no YAML scalar can hold it).
Result<std::string> renderYaml(const YamlNode& root);

// The text with every "$" doubled, as the collector reads "$$" as "$".
std::string escapeDollars(std::string_view text);

// Whether name may appear in an environment reference written to the file.
bool isWritableEnvName(std::string_view name);

}  // namespace mlf
