// The one document of a YAML text as a plain tree. Aliases point at the
// node of their anchor (nothing is copied), so the tree is a directed acyclic
// graph: a walk that follows every alias must bound its work (see size()).
// A key repeated within one mapping is refused while the tree is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mlf::yaml {

// Every view in a node points into the Document that owns it.
struct Node {
    enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
    Kind kind = Kind::Null;
    int line = 0;            // 1-based line where the node starts
    int column = 0;          // 1-based column where the node starts
    std::string_view tag;    // "?" plain scalar or collection, "!" quoted scalar, or an explicit tag; empty for null
    std::string_view value;  // scalars only
    std::span<const Node* const> items;                            // sequences
    std::span<const std::pair<const Node*, const Node*>> entries;  // mappings, in document order
};

// Owns every node and every text of one document. The root is a null node
// for an empty text or one holding only comments.
class Document {
public:
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Node& root() const { return *root_; }
    // Number of distinct nodes and scalar bytes: the size of the tree with
    // every alias counted once.
    size_t size() const { return size_; }

private:
    friend class DocumentBuilder;
    // Nodes, texts and child lists live in a few large blocks instead of one
    // heap allocation each; nothing in them needs a destructor.
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    const Node* root_ = nullptr;
    size_t size_ = 0;
};

// Parses the one document of `text` (UTF-8, or UTF-16 with a byte order
// mark). A second document is refused at the line where it begins, and a
// text after the first that does not parse fails like the first would.
// Syntax errors, characters YAML does not allow (C0 controls other than tab,
// LF and CR, DEL, C1 controls, U+FFFE and U+FFFF, invalid UTF-8, surrogates),
// repeated keys, aliases of unknown anchors or of an enclosing collection, and
// nesting deeper than MaxDepth fail with a SyntaxError. Where the reader
// stops later than the mistake (a key without its colon, a bracket or quote
// never closed), the error points at the line where it was written.
// Merge keys ("<<") stay in the tree as written (see isMergeKey()).
// A pure function of `text`.
Result<std::shared_ptr<const Document>> parseFirstDocument(std::string_view text);

// Takes a document piece by piece, so that a large one is never held whole.
// Every call gets the number of distinct nodes and scalar bytes read so far
// (what Document::size() counts). A failure stops the reading and is
// returned as it is.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    // A complete entry of the root mapping.
    virtual Status entry(const Node& key, const Node& value, size_t documentSize) = 0;
    // The root entry whose key is the streamed key and whose value is a
    // mapping: the key and the mapping, before any of its entries.
    virtual Status streamStart(const Node& key, const Node& mapping, size_t documentSize) = 0;
    // One complete entry of that mapping.
    virtual Status streamEntry(const Node& key, const Node& value, size_t documentSize) = 0;
};

// Parses like parseFirstDocument, with every rule and message of it. When
// the root is a mapping, each of its entries goes to `reader` as soon as it
// is complete, and the entries of the mapping under the root key
// `streamKey` go to it one by one; the returned root is then that mapping
// without entries. The nodes handed over stay valid only during the call,
// except those an anchor names (a later alias may reach them) and the
// values of merge keys, so memory stays near the size of the largest entry.
Result<std::shared_ptr<const Document>> readFirstDocument(std::string_view text, std::string_view streamKey,
                                                          EntryReader& reader);

// A text that is no valid document: where the mistake was written (1-based;
// column 0 when unknown) and what it is. The message, for a caller that knows
// no file, is "line N: reason".
class SyntaxError final : public ErrorNode {
public:
    SyntaxError(int line, int column, std::string reason) : line_(line), column_(column), reason_(std::move(reason)) {}
    std::string message() const override { return "line " + std::to_string(line_) + ": " + reason_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& reason() const { return reason_; }

private:
    int line_;
    int column_;
    std::string reason_;
};

Error syntaxError(int line, int column, std::string reason);

// Whether a mapping key is YAML's merge key: "<<" written plain, or tagged
// !!merge. Its value, a mapping or a list of mappings, lends its entries to
// the mapping it is in.
bool isMergeKey(const Node& key);

// Sequences and mappings nested deeper than this are refused.
inline constexpr int MaxDepth = 499;

}  // namespace mlf::yaml
