// The first document of a YAML text as a plain tree. Aliases point at the
// node of their anchor (nothing is copied), and a key repeated within one
// mapping is refused while the tree is built.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mlf::yaml {

struct Node {
    enum class Kind { Null, Scalar, Sequence, Mapping };
    Kind kind = Kind::Null;
    int line = 0;       // 1-based line where the node starts
    int column = 0;     // 1-based column where the node starts
    std::string tag;    // "?" plain scalar, "!" quoted scalar, or an explicit tag
    std::string value;  // scalars only
    std::vector<const Node*> items;                            // sequences
    std::vector<std::pair<const Node*, const Node*>> entries;  // mappings, in document order
};

// Owns every node of one document. The root is a null node for an empty
// text or one holding only comments.
class Document {
public:
    const Node& root() const { return *root_; }
    // Number of distinct nodes and scalar bytes: the size of the tree with
    // every alias counted once.
    size_t size() const { return size_; }

private:
    friend class DocumentBuilder;
    std::vector<std::unique_ptr<Node>> nodes_;
    const Node* root_ = nullptr;
    size_t size_ = 0;
};

// Parses the first document of `text`. Syntax errors and repeated keys fail
// with a message of the form "line N: reason".
Result<std::shared_ptr<const Document>> parseFirstDocument(std::string_view text);

}  // namespace mlf::yaml
