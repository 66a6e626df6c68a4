// The collector document writer: any tree it agrees to write reads back as
// the same tree, every text as a string (never a number, a boolean or null),
// every '$' doubled for the collector, and environment references intact.
// Input: a small program of bytes that builds the tree (see Builder), which
// is then written through the writer's calls.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "config/generator/yaml_writer.h"
#include "config/yaml_doc.h"

namespace {

using mlf::fuzz::show;
namespace yaml = mlf::yaml;

// The tree the document should read back as.
struct YamlNode {
    enum class Kind { Text, EnvRef, Integer, Boolean, Map, List };
    Kind kind = Kind::Map;
    std::string text;  // Text, EnvRef
    int64_t integer = 0;
    bool boolean = false;
    std::vector<std::pair<std::string, YamlNode>> entries;  // Map
    std::vector<YamlNode> items;                            // List
};

YamlNode leaf(YamlNode::Kind kind, std::string text = {}) {
    YamlNode n;
    n.kind = kind;
    n.text = std::move(text);
    return n;
}

// Walks the tree through the writer's calls.
void write(const YamlNode& n, mlf::YamlWriter& w) {
    switch (n.kind) {
        case YamlNode::Kind::Text: w.text(n.text); return;
        case YamlNode::Kind::EnvRef: w.envRef(n.text); return;
        case YamlNode::Kind::Integer: w.integer(n.integer); return;
        case YamlNode::Kind::Boolean: w.boolean(n.boolean); return;
        case YamlNode::Kind::Map:
            w.beginMap();
            for (const auto& [key, value] : n.entries) {
                w.key(key);
                write(value, w);
            }
            w.endMap();
            return;
        case YamlNode::Kind::List:
            w.beginList();
            for (const YamlNode& item : n.items) write(item, w);
            w.endList();
            return;
    }
}

// Reads the input front to back: a kind byte, then a length byte and that
// many bytes for a text or a name, eight bytes for an integer, one for a
// boolean, a count byte for a map (key text, value) or a list. Running out
// of bytes yields empty texts and zeros.
class Builder {
public:
    explicit Builder(std::string_view in) : in_(in) {}

    YamlNode root() {
        YamlNode map = leaf(YamlNode::Kind::Map);
        std::set<std::string> keys;
        while (!in_.empty() && keys.size() < 64) addEntry(map, keys, 0);
        return map;
    }

private:
    uint8_t byte() {
        if (in_.empty()) return 0;
        const auto b = static_cast<uint8_t>(in_.front());
        in_.remove_prefix(1);
        return b;
    }

    std::string text() {
        // The length byte is taken first: the size left is what follows it.
        const size_t want = byte();
        const size_t n = std::min(want, in_.size());
        std::string t(in_.substr(0, n));
        in_.remove_prefix(n);
        return t;
    }

    void addEntry(YamlNode& map, std::set<std::string>& keys, int depth) {
        std::string key = text();
        YamlNode value = node(depth + 1);
        // A repeated key is refused by the reader: leave it out.
        if (keys.insert(key).second) map.entries.emplace_back(std::move(key), std::move(value));
    }

    YamlNode node(int depth) {
        const uint8_t kind = byte();
        switch (depth >= 8 ? kind % 4 : kind % 6) {
            case 0: return leaf(YamlNode::Kind::Text, text());
            case 1: return leaf(YamlNode::Kind::EnvRef, text());
            case 2: {
                uint64_t v = 0;
                for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
                YamlNode n = leaf(YamlNode::Kind::Integer);
                n.integer = static_cast<int64_t>(v);
                return n;
            }
            case 3: {
                YamlNode n = leaf(YamlNode::Kind::Boolean);
                n.boolean = (byte() & 1) != 0;
                return n;
            }
            case 4: {
                YamlNode map = leaf(YamlNode::Kind::Map);
                std::set<std::string> keys;
                for (int n = byte() % 8; n > 0; --n) addEntry(map, keys, depth);
                return map;
            }
            default: {
                YamlNode list = leaf(YamlNode::Kind::List);
                for (int n = byte() % 8; n > 0; --n) list.items.push_back(node(depth + 1));
                return list;
            }
        }
    }

    std::string_view in_;
};

// Whether every text, key and reference name of the tree can be written.
bool writable(const YamlNode& n) {
    switch (n.kind) {
        case YamlNode::Kind::Text: return mlf::fuzz::validUtf8(n.text);
        case YamlNode::Kind::EnvRef: return mlf::isWritableEnvName(n.text);
        case YamlNode::Kind::Map:
            for (const auto& [key, value] : n.entries) {
                if (!mlf::fuzz::validUtf8(key) || !writable(value)) return false;
            }
            return true;
        case YamlNode::Kind::List:
            for (const auto& i : n.items) {
                if (!writable(i)) return false;
            }
            return true;
        default: return true;
    }
}

void expectString(const yaml::Node& got, std::string_view want, const std::string& where, const std::string& doc) {
    const std::string written = mlf::fuzz::doubledDollars(want);
    FUZZ_EXPECT(got.kind == yaml::Node::Kind::Scalar && got.value == written,
                "{}: text \"{}\" read back as \"{}\" in:\n{}", where, show(want), show(got.value), doc);
    if (got.tag == "?") {
        FUZZ_EXPECT(!mlf::fuzz::plainReadsAsOtherType(got.value),
                    "{}: text \"{}\" written plain reads as another type in:\n{}", where, show(want), doc);
    }
}

void expectSame(const YamlNode& want, const yaml::Node& got, const std::string& where, const std::string& doc) {
    switch (want.kind) {
        case YamlNode::Kind::Text: expectString(got, want.text, where, doc); return;
        case YamlNode::Kind::EnvRef:
            FUZZ_EXPECT(got.kind == yaml::Node::Kind::Scalar && got.tag == "!" && got.value == "${" + want.text + "}",
                        "{}: reference {} read back as \"{}\"", where, want.text, show(got.value));
            return;
        case YamlNode::Kind::Integer:
            FUZZ_EXPECT(
                got.kind == yaml::Node::Kind::Scalar && got.tag == "?" && got.value == std::to_string(want.integer),
                "{}: integer {} read back as \"{}\"", where, want.integer, show(got.value));
            return;
        case YamlNode::Kind::Boolean:
            FUZZ_EXPECT(got.kind == yaml::Node::Kind::Scalar && got.tag == "?" &&
                            got.value == (want.boolean ? "true" : "false"),
                        "{}: boolean read back as \"{}\"", where, show(got.value));
            return;
        case YamlNode::Kind::Map:
            FUZZ_EXPECT(got.kind == yaml::Node::Kind::Mapping && got.entries.size() == want.entries.size(),
                        "{}: map of {} entries read back differently in:\n{}", where, want.entries.size(), doc);
            for (size_t i = 0; i < got.entries.size(); ++i) {
                const auto& [key, value] = want.entries[i];
                expectString(*got.entries[i].first, key, where + "/key", doc);
                expectSame(value, *got.entries[i].second, where + "/" + show(key), doc);
            }
            return;
        case YamlNode::Kind::List:
            FUZZ_EXPECT(got.kind == yaml::Node::Kind::Sequence && got.items.size() == want.items.size(),
                        "{}: list of {} items read back differently in:\n{}", where, want.items.size(), doc);
            for (size_t i = 0; i < got.items.size(); ++i) {
                expectSame(want.items[i], *got.items[i], where + "/" + std::to_string(i), doc);
            }
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const YamlNode tree = Builder(mlf::fuzz::asText(data, size)).root();
    std::string doc;
    mlf::YamlWriter writer(doc);
    write(tree, writer);
    const mlf::Status written = writer.finish();
    if (!writable(tree)) {
        FUZZ_EXPECT(!written.has_value(), "a tree with an unwritable text or name was written:\n{}", doc);
        return 0;
    }
    FUZZ_EXPECT(written.has_value(), "writing failed: {}", written.error().message());
    FUZZ_EXPECT(!doc.empty() && doc.back() == '\n', "the document does not end with a line break:\n{}", doc);
    auto back = yaml::parseFirstDocument(doc);
    FUZZ_EXPECT(back.has_value(), "the written document does not read back: {}\n{}", back.error().message(), doc);
    expectSame(tree, (*back)->root(), "", doc);
    return 0;
}
