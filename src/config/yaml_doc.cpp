#include "config/yaml_doc.h"

#include <sstream>
#include <unordered_map>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "util/quote.h"

namespace mlf::yaml {

namespace {

// A failure detected while the events arrive; carried out of yaml-cpp's
// parser as an exception and turned into an Error at the edge.
struct BuildFailure {
    std::string message;
};

}  // namespace

class DocumentBuilder final : public YAML::EventHandler {
public:
    DocumentBuilder() : doc_(std::make_shared<Document>()) {}

    std::shared_ptr<const Document> finish() {
        if (doc_->root_ == nullptr) doc_->root_ = make(Node::Kind::Null, YAML::Mark());
        return doc_;
    }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        Node* n = make(Node::Kind::Null, mark);
        remember(anchor, n);
        add(n);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (anchor >= anchors_.size() || anchors_[anchor] == nullptr) {
            throw BuildFailure{lineOf(mark) + "unknown anchor"};
        }
        add(anchors_[anchor]);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        Node* n = make(Node::Kind::Scalar, mark);
        n->tag = tag;
        n->value = value;
        doc_->size_ += value.size();
        remember(anchor, n);
        add(n);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        Node* n = make(Node::Kind::Sequence, mark);
        n->tag = tag;
        remember(anchor, n);
        open_.push_back(Open{n, nullptr, {}});
    }

    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        Node* n = make(Node::Kind::Mapping, mark);
        n->tag = tag;
        remember(anchor, n);
        open_.push_back(Open{n, nullptr, {}});
    }

    void OnMapEnd() override { close(); }

private:
    struct Open {
        Node* node;
        const Node* pendingKey = nullptr;
        std::unordered_map<std::string, int> keyLines;  // mappings: key text -> line
    };

    static std::string lineOf(const YAML::Mark& mark) { return "line " + std::to_string(mark.line + 1) + ": "; }

    Node* make(Node::Kind kind, const YAML::Mark& mark) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->line = mark.line + 1;
        node->column = mark.column + 1;
        doc_->nodes_.push_back(std::move(node));
        ++doc_->size_;
        return doc_->nodes_.back().get();
    }

    void remember(YAML::anchor_t anchor, Node* n) {
        if (anchor == YAML::NullAnchor) return;
        if (anchor >= anchors_.size()) anchors_.resize(anchor + 1, nullptr);
        anchors_[anchor] = n;
    }

    void close() {
        Node* n = open_.back().node;
        open_.pop_back();
        add(n);
    }

    // Places a finished node in the container being built, or makes it the root.
    void add(const Node* n) {
        if (open_.empty()) {
            doc_->root_ = n;
            return;
        }
        Open& parent = open_.back();
        if (parent.node->kind == Node::Kind::Sequence) {
            parent.node->items.push_back(n);
            return;
        }
        if (parent.pendingKey == nullptr) {
            checkRepeatedKey(parent, *n);
            parent.pendingKey = n;
            return;
        }
        parent.node->entries.emplace_back(parent.pendingKey, n);
        parent.pendingKey = nullptr;
    }

    // Scalar and null keys are compared by their text; other keys are not compared.
    void checkRepeatedKey(Open& mapping, const Node& key) {
        std::string text;
        if (key.kind == Node::Kind::Scalar) {
            text = "s" + key.value;
        } else if (key.kind == Node::Kind::Null) {
            text = "n";
        } else {
            return;
        }
        auto [it, inserted] = mapping.keyLines.emplace(std::move(text), key.line);
        if (!inserted) {
            const std::string shown = key.kind == Node::Kind::Scalar ? key.value : "null";
            throw BuildFailure{"line " + std::to_string(key.line) + ": mapping key " + quote(shown) +
                               " already defined at line " + std::to_string(it->second)};
        }
    }

    std::shared_ptr<Document> doc_;
    std::vector<Open> open_;
    std::vector<Node*> anchors_;
};

Result<std::shared_ptr<const Document>> parseFirstDocument(std::string_view text) {
    std::istringstream in{std::string(text)};
    DocumentBuilder builder;
    try {
        YAML::Parser parser(in);
        parser.HandleNextDocument(builder);
    } catch (const BuildFailure& f) {
        return fail(Error(f.message));
    } catch (const YAML::DeepRecursion& e) {
        // The reader's own text for this case ("bad file") says nothing useful.
        return fail(makeError("line {}: document nested too deeply", e.mark.line + 1));
    } catch (const YAML::Exception& e) {
        if (e.mark.is_null()) return fail(Error(e.msg));
        return fail(makeError("line {}: {}", e.mark.line + 1, e.msg));
    } catch (const std::exception& e) {
        return fail(Error(e.what()));
    }
    return builder.finish();
}

}  // namespace mlf::yaml
