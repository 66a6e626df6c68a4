/*
 * Reads a generated YAML document into DocumentFacts and compares two such fact sets. Top-level
 * values other than sources, transforms and sinks, and each sink's buffer option, are stored as
 * canonical strings, so comparing two strings compares two trees. changedGlobals and
 * changedBuffers then list the names whose strings differ.
 */
#include "config/generator/document_facts.h"

#include "config/yaml_doc.h"

namespace mlf {
namespace {

// The node written out with its structure: equal texts for equal trees.
void canonical(const yaml::Node& node, std::string& out) {
    // Null becomes "~", which no scalar form can produce, since every scalar form starts with its
    // length.
    switch (node.kind) {
        case yaml::Node::Kind::Null: out += '~'; return;
        case yaml::Node::Kind::Scalar:
            // The length prefix keeps scalar text from passing for structure: "ab" becomes "2:ab",
            // and a scalar "a,b" cannot be read as two items.
            out += std::to_string(node.value.size());
            out += ':';
            out += node.value;
            return;
        case yaml::Node::Kind::Sequence:
            out += '[';
            for (const yaml::Node* item : node.items) {
                canonical(*item, out);
                out += ',';
            }
            out += ']';
            return;
        case yaml::Node::Kind::Mapping:
            out += '{';
            // Entries are written in the order the node holds them, so the same keys in a
            // different order give different texts.
            for (const auto& [key, value] : node.entries) {
                canonical(*key, out);
                out += '=';
                canonical(*value, out);
                out += ',';
            }
            out += '}';
            return;
    }
}

std::string canonical(const yaml::Node& node) {
    std::string out;
    canonical(node, out);
    return out;
}

std::string joinDifferent(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b,
                          bool onlyShared) {
    // The std::set merges the names of both maps and yields them sorted, which fixes the output
    // order.
    std::set<std::string> names;
    for (const auto& [name, value] : a) names.insert(name);
    for (const auto& [name, value] : b) names.insert(name);
    std::string out;
    for (const std::string& name : names) {
        const auto inA = a.find(name);
        const auto inB = b.find(name);
        const bool shared = inA != a.end() && inB != b.end();
        // When onlyShared is set, a name found in one map only is skipped. Otherwise it is listed,
        // because presence on one side counts as a difference.
        if (onlyShared && !shared) continue;
        if (shared && inA->second == inB->second) continue;
        // For a={x:1,y:2} and b={y:3,z:4}, the result is "x, y, z" without onlyShared and "y" with
        // it.
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

Result<DocumentFacts> documentFacts(std::string_view text) {
    // A parse failure comes back as an error, wrapped with this message.
    auto doc = TRY_WRAP(yaml::parseFirstDocument(text), "failed to read the generated document");
    const yaml::Node& root = doc->root();
    DocumentFacts facts;
    // A root that is not a mapping yields empty facts, not an error.
    if (root.kind != yaml::Node::Kind::Mapping) return facts;
    for (const auto& [key, value] : root.entries) {
        const std::string name(key->value);
        if (name != "sources" && name != "transforms" && name != "sinks") {
            // If a top-level key appears twice, the later value wins.
            facts.globals[name] = canonical(*value);
            continue;
        }
        // A component section that is not a mapping adds nothing.
        if (value->kind != yaml::Node::Kind::Mapping) continue;
        for (const auto& [id, component] : value->entries) {
            // Ids from all three sections share one set, so an id used both as a source and as a
            // sink counts once.
            facts.componentIds.emplace(id->value);
            if (name != "sinks" || component->kind != yaml::Node::Kind::Mapping) continue;
            for (const auto& [option, setting] : component->entries) {
                // Only sinks written as mappings are searched, and a repeated buffer key keeps its
                // last value.
                if (option->value == "buffer") facts.sinkBuffers[std::string(id->value)] = canonical(*setting);
            }
        }
    }
    return facts;
}

std::string changedGlobals(const DocumentFacts& before, const DocumentFacts& after) {
    return joinDifferent(before.globals, after.globals, false);
}

std::string changedBuffers(const DocumentFacts& before, const DocumentFacts& after) {
    // onlyShared is true here, so a sink that was added or removed is not reported as a buffer
    // change.
    return joinDifferent(before.sinkBuffers, after.sinkBuffers, true);
}

}  // namespace mlf
