#include "config/yaml_doc.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "util/quote.h"

namespace mlf::yaml {

Error syntaxError(int line, int column, std::string reason) {
    return Error(std::make_shared<SyntaxError>(line, column, std::move(reason)));
}

namespace {

using Kind = Node::Kind;

// libyaml's parser over a text it does not copy.
class Parser {
public:
    explicit Parser(std::string_view text) : ready_(yaml_parser_initialize(&parser_) != 0) {
        if (ready_) {
            // libyaml refuses a null pointer even for an empty text.
            const char* data = text.data() != nullptr ? text.data() : "";
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(data), text.size());
        }
    }
    ~Parser() { yaml_parser_delete(&parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ready() const { return ready_; }
    const yaml_parser_t& state() const { return parser_; }
    // False on an error, which state() then describes.
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }

private:
    yaml_parser_t parser_{};
    bool ready_;
};

// One event, released when it goes out of scope.
struct Event {
    yaml_event_t raw{};
    bool held = false;
    ~Event() {
        if (held) yaml_event_delete(&raw);
    }
};

std::string_view viewOf(const yaml_char_t* text) {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// A plain scalar without a tag that spells null.
bool isNullWord(std::string_view v) { return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL"; }

// The 1-based line of a byte offset, counting line breaks as the reader does:
// LF, CR LF, a lone CR, NEL, LS and PS.
int lineAt(std::string_view text, size_t offset, yaml_encoding_t encoding) {
    offset = std::min(offset, text.size());
    int line = 1;
    if (encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING) {
        const bool little = encoding == YAML_UTF16LE_ENCODING;
        auto unit = [&](size_t i) {
            const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
            return little ? unsigned(a | b << 8) : unsigned(a << 8 | b);
        };
        for (size_t i = 0; i + 1 < offset; i += 2) {
            const unsigned u = unit(i);
            if (u == 0x0A || u == 0x85 || u == 0x2028 || u == 0x2029 ||
                (u == 0x0D && !(i + 3 < text.size() && unit(i + 2) == 0x0A))) {
                ++line;
            }
        }
        return line;
    }
    for (size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool lineBreak = c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'));
        const bool nextLine = c == 0xC2 && i + 1 < offset && static_cast<unsigned char>(text[i + 1]) == 0x85;
        const bool separator =
            c == 0xE2 && i + 2 < offset && (text.substr(i + 1, 2) == "\x80\xA8" || text.substr(i + 1, 2) == "\x80\xA9");
        if (lineBreak || nextLine || separator) ++line;
    }
    return line;
}

// The 1-based column of a byte offset: characters since the line's start
// (UTF-16 counted by units).
int columnAt(std::string_view text, size_t offset, yaml_encoding_t encoding) {
    offset = std::min(offset, text.size());
    const bool wide = encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING;
    size_t start = offset;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    if (wide) return static_cast<int>((offset - start) / 2) + 1;
    int column = 1;
    for (size_t i = start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    return column;
}

// Where a 1-based line begins, or npos past the text's end.
size_t lineStart(std::string_view text, int line) {
    size_t start = 0;
    for (int l = 1; l < line; ++l) {
        const size_t next = text.find('\n', start);
        if (next == std::string_view::npos) return std::string_view::npos;
        start = next + 1;
    }
    return start;
}

// The line that begins at `start`, without its line break.
std::string_view lineAtStart(std::string_view text, size_t start) {
    if (start == std::string_view::npos || start > text.size()) return {};
    std::string_view out = text.substr(start, text.find('\n', start) - start);
    if (out.ends_with('\r')) out.remove_suffix(1);
    return out;
}

// A line's content without its indentation and without a trailing comment.
std::string_view content(std::string_view line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    line.remove_prefix(first);
    if (line.starts_with('#')) return {};
    if (const size_t comment = line.find(" #"); comment != std::string_view::npos) line = line.substr(0, comment);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// A word as a message shows it: quoted, and cut when long.
std::string shownWord(std::string_view word) {
    constexpr size_t MaxShown = 40;
    if (word.size() <= MaxShown) return quote(word);
    size_t cut = MaxShown;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    return quote(word.substr(0, cut)) + "...";
}

// "(the reader stopped at line 4, column 11: mapping values are not allowed in this context)"
std::string stoppedAt(const yaml_mark_t& mark, std::string_view problem) {
    return fmt::format("(the reader stopped at line {}, column {}: {})", mark.line + 1, mark.column + 1, problem);
}

// A key written without its colon, which the reader notices only on a later
// line: where the key was written, or nullopt when the failure is another.
std::optional<Error> missingColon(const yaml_parser_t& p, std::string_view text, std::string_view problem) {
    // Lines are looked at as UTF-8 text.
    if (p.encoding == YAML_UTF16LE_ENCODING || p.encoding == YAML_UTF16BE_ENCODING) return std::nullopt;
    const int problemLine = static_cast<int>(p.problem_mark.line) + 1;
    // "key" alone on its line, then "other: value" below it on the same
    // indentation: the reader looked for the key's colon.
    if (problem == "could not find expected ':'" && p.context != nullptr &&
        std::string_view(p.context) == "while scanning a simple key") {
        const int line = static_cast<int>(p.context_mark.line) + 1;
        const std::string_view key = content(lineAtStart(text, lineStart(text, line)));
        if (key.empty()) return std::nullopt;
        return syntaxError(
            line, static_cast<int>(p.context_mark.column) + 1,
            fmt::format("a colon is missing after {} {}", shownWord(key), stoppedAt(p.problem_mark, problem)));
    }
    // "key" alone on its line, then "other: value" indented below it: the two
    // lines read as one text, which cannot take a colon.
    if (problem != "mapping values are not allowed in this context") return std::nullopt;
    size_t start = lineStart(text, problemLine);
    if (start == std::string_view::npos) return std::nullopt;
    for (int line = problemLine - 1; line >= 1; --line) {
        // The line before the one at `start`.
        const size_t end = start - 1;  // its line feed
        start = end == 0 ? 0 : text.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : (end == 0 ? 0 : start + 1);
        const std::string_view raw = lineAtStart(text, start);
        const std::string_view key = content(raw);
        if (key.empty()) continue;
        constexpr std::string_view NotPlain = "-[]{}\"'|>&*!?%@`,";
        if (key.find(':') != std::string_view::npos || NotPlain.find(key.front()) != std::string_view::npos) {
            return std::nullopt;
        }
        return syntaxError(
            line, static_cast<int>(raw.find_first_not_of(' ')) + 1,
            fmt::format("a colon is missing after {} {}", shownWord(key), stoppedAt(p.problem_mark, problem)));
    }
    return std::nullopt;
}

// What a context names that was opened on its own line and never closed.
std::optional<std::string_view> unclosed(std::string_view context) {
    if (context == "while parsing a flow sequence") return "the '[' here is not closed";
    if (context == "while parsing a flow mapping") return "the '{' here is not closed";
    if (context == "while scanning a quoted scalar") return "the quoted text that begins here is not closed";
    return std::nullopt;
}

// The parser's failure, placed where the mistake was written. A character
// the reader refuses is shown escaped, so the message itself carries no raw
// control byte.
Error parserError(const yaml_parser_t& p, std::string_view text) {
    const std::string_view problem = p.problem != nullptr ? p.problem : "unknown problem";
    switch (p.error) {
        case YAML_MEMORY_ERROR: return Error("out of memory while reading the document");
        case YAML_READER_ERROR: {
            const int line = lineAt(text, p.problem_offset, p.encoding);
            const int column = columnAt(text, p.problem_offset, p.encoding);
            // Octet problems name the byte; the others name the decoded character.
            if (problem.find("UTF-8") == std::string_view::npos && p.problem_value >= 0) {
                return syntaxError(line, column, fmt::format("{} (U+{:04X})", problem, p.problem_value));
            }
            if (p.problem_offset < text.size()) {
                return syntaxError(
                    line, column,
                    fmt::format("{} (byte 0x{:02X})", problem, static_cast<unsigned char>(text[p.problem_offset])));
            }
            return syntaxError(line, column, std::string(problem));
        }
        default: break;
    }
    if (auto colon = missingColon(p, text, problem)) return *colon;
    const int line = static_cast<int>(p.problem_mark.line) + 1;
    const int column = static_cast<int>(p.problem_mark.column) + 1;
    // The context helps only where it points at an earlier line ("while
    // parsing a flow sequence" that an unclosed "[" began); a bracket or
    // quote never closed is reported where it was opened.
    if (p.context != nullptr && p.context_mark.line != p.problem_mark.line) {
        if (auto what = unclosed(p.context)) {
            return syntaxError(static_cast<int>(p.context_mark.line) + 1, static_cast<int>(p.context_mark.column) + 1,
                               fmt::format("{} {}", *what, stoppedAt(p.problem_mark, problem)));
        }
        return syntaxError(line, column,
                           fmt::format("{} ({} at line {}, column {})", problem, p.context, p.context_mark.line + 1,
                                       p.context_mark.column + 1));
    }
    return syntaxError(line, column, std::string(problem));
}

// Scalar and null keys are compared by their text; other keys are not compared.
struct KeyHash {
    size_t operator()(const Node* n) const {
        return n->kind == Kind::Null ? 0 : std::hash<std::string_view>()(n->value);
    }
};
struct KeyEqual {
    bool operator()(const Node* a, const Node* b) const {
        return a->kind == b->kind && (a->kind == Kind::Null || a->value == b->value);
    }
};
bool comparable(const Node& key) { return key.kind == Kind::Scalar || key.kind == Kind::Null; }

}  // namespace

bool isMergeKey(const Node& key) {
    return key.kind == Kind::Scalar && key.value == "<<" && (key.tag == "?" || key.tag == "tag:yaml.org,2002:merge");
}

// Builds the tree from libyaml's events. Finished children wait on one stack
// until their collection ends, then move into one array of the document.
// With a reader, the root mapping and the mapping under the streamed key
// hand out each entry as it completes and forget it: its memory is taken
// back unless an anchor was defined in it.
class DocumentBuilder {
public:
    explicit DocumentBuilder(EntryReader* reader = nullptr, std::string_view streamKey = {})
        : doc_(std::make_shared<Document>()), reader_(reader), streamKey_(streamKey) {}

    // Consumes one event; true once the first document is complete.
    Result<bool> consume(const yaml_event_t& e) {
        const int line = static_cast<int>(e.start_mark.line) + 1;
        const int column = static_cast<int>(e.start_mark.column) + 1;
        switch (e.type) {
            case YAML_SCALAR_EVENT: {
                const auto& s = e.data.scalar;
                const std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
                const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
                Node* n = make(Kind::Scalar, line, column);
                if (s.tag == nullptr && plain && isNullWord(value)) {
                    n->kind = Kind::Null;
                } else {
                    n->tag = s.tag != nullptr ? copy(viewOf(s.tag)) : (plain ? "?" : "!");
                    n->value = copy(value);
                    doc_->size_ += value.size();
                }
                remember(s.anchor, n);
                TRY(add(n));
                return false;
            }
            case YAML_SEQUENCE_START_EVENT:
                TRY(open(Kind::Sequence, line, column, e.data.sequence_start.tag, e.data.sequence_start.anchor));
                return false;
            case YAML_MAPPING_START_EVENT:
                TRY(open(Kind::Mapping, line, column, e.data.mapping_start.tag, e.data.mapping_start.anchor));
                return false;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: TRY(close()); return false;
            case YAML_ALIAS_EVENT: TRY(alias(viewOf(e.data.alias.anchor), line, column)); return false;
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT: return true;
            default:  // stream and document starts
                return false;
        }
    }

    std::shared_ptr<const Document> finish() {
        if (doc_->root_ == nullptr) doc_->root_ = make(Kind::Null, 1, 1);
        return doc_;
    }

private:
    // A point in the blocks to return to.
    struct Mark {
        size_t blocks = 0;
        std::byte* next = nullptr;
        size_t left = 0;
        size_t anchors = 0;  // anchors defined before it
    };
    // The keys met in a mapping whose entries are handed out: the key text
    // (led by 'S' for a scalar, 'N' for null) and its line.
    using SeenKeys = std::unordered_map<std::string, int>;
    struct Open {
        Node* node;
        size_t first;  // index of its first child on pending_
        // Mappings with many keys find repeated keys by hash, small ones by a scan.
        std::unique_ptr<std::unordered_set<const Node*, KeyHash, KeyEqual>> keys;
        // Set for a mapping whose entries go to the reader one by one.
        std::unique_ptr<SeenKeys> seen;
        Mark mark;              // where the entry being read began
        bool skipNext = false;  // the root entry whose value was streamed
    };
    static constexpr size_t ScanKeys = 16;
    static constexpr size_t FirstBlock = 4096;
    static constexpr size_t LargestBlock = size_t(1) << 20;

    // Memory from the document's blocks; a large request gets a block of its own.
    void* allocate(size_t bytes, size_t align) {
        if (bytes > blockSize_ / 4) {
            doc_->blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
            return doc_->blocks_.back().get();
        }
        size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
        if (next_ == nullptr || pad + bytes > left_) {
            doc_->blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize_));
            next_ = blockStart_ = doc_->blocks_.back().get();
            left_ = blockCapacity_ = blockSize_;
            blockSize_ = std::min(blockSize_ * 2, LargestBlock);
            pad = 0;  // new[] memory is aligned for any fundamental type
        }
        void* at = next_ + pad;
        next_ += pad + bytes;
        left_ -= pad + bytes;
        return at;
    }

    Mark here() const { return Mark{doc_->blocks_.size(), next_, left_, anchorsDefined_}; }

    // Takes back what was allocated since `m`, unless an anchor defined
    // since then may still be reached. When blocks were added, the current
    // one is kept and begun again, so that entries crossing a block border
    // do not allocate a block each.
    void release(const Mark& m) {
        if (anchorsDefined_ != m.anchors) return;
        auto& blocks = doc_->blocks_;
        if (blocks.size() == m.blocks) {
            next_ = m.next;
            left_ = m.left;
            return;
        }
        std::unique_ptr<std::byte[]> current;
        for (size_t i = m.blocks; i < blocks.size(); ++i) {
            if (blocks[i].get() == blockStart_) current = std::move(blocks[i]);
        }
        blocks.resize(m.blocks);
        if (current) {
            blocks.push_back(std::move(current));
            next_ = blockStart_;
            left_ = blockCapacity_;
        } else {
            next_ = m.next;
            left_ = m.left;
        }
    }

    std::string_view copy(std::string_view text) {
        if (text.empty()) return {};
        char* at = static_cast<char*>(allocate(text.size(), 1));
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

    Node* make(Kind kind, int line, int column) {
        Node* n = new (allocate(sizeof(Node), alignof(Node))) Node{};
        n->kind = kind;
        n->line = line;
        n->column = column;
        ++doc_->size_;
        return n;
    }

    void remember(const yaml_char_t* anchor, const Node* n) {
        if (anchor == nullptr) return;
        anchors_[std::string(viewOf(anchor))] = n;
        ++anchorsDefined_;
    }

    Status open(Kind kind, int line, int column, const yaml_char_t* tag, const yaml_char_t* anchor) {
        if (open_.size() >= static_cast<size_t>(MaxDepth)) {
            return fail(syntaxError(line, column, "document nested too deeply"));
        }
        Node* n = make(kind, line, column);
        n->tag = tag != nullptr ? copy(viewOf(tag)) : "?";
        remember(anchor, n);
        // An anchored mapping may be reached again by an alias, so it stays whole.
        const bool streamed =
            reader_ != nullptr && kind == Kind::Mapping && anchor == nullptr && (open_.empty() || isStreamedValue());
        if (streamed && !open_.empty()) {
            open_.front().skipNext = true;
            TRY(reader_->streamStart(*pending_.back(), *n, doc_->size_));
        }
        open_.push_back(Open{n, pending_.size(), nullptr, nullptr, here(), false});
        if (streamed) open_.back().seen = std::make_unique<SeenKeys>();
        return {};
    }

    // Whether a mapping opening now is the value of the streamed root key.
    bool isStreamedValue() const {
        if (open_.size() != 1 || !open_.front().seen) return false;
        const Open& root = open_.front();
        if ((pending_.size() - root.first) % 2 == 0) return false;
        const Node* key = pending_.back();
        return key->kind == Kind::Scalar && key->value == streamKey_;
    }

    Status close() {
        Open& o = open_.back();
        Node* n = o.node;
        const size_t count = pending_.size() - o.first;
        const Node* const* children = pending_.data() + o.first;
        if (n->kind == Kind::Sequence) {
            auto* items = static_cast<const Node**>(allocate(count * sizeof(const Node*), alignof(const Node*)));
            std::copy_n(children, count, items);
            n->items = {items, count};
        } else {
            using Entry = std::pair<const Node*, const Node*>;
            const size_t pairs = count / 2;  // the parser always pairs a key with a value
            auto* entries = static_cast<Entry*>(allocate(pairs * sizeof(Entry), alignof(Entry)));
            for (size_t i = 0; i < pairs; ++i) new (entries + i) Entry(children[2 * i], children[2 * i + 1]);
            n->entries = {entries, pairs};
        }
        pending_.resize(o.first);
        open_.pop_back();
        return add(n);
    }

    Status alias(std::string_view anchor, int line, int column) {
        auto it = anchors_.find(std::string(anchor));
        if (it == anchors_.end()) return fail(syntaxError(line, column, "the referenced anchor is not defined"));
        // An alias inside the collection it names would make the tree endless.
        for (const Open& o : open_) {
            if (o.node == it->second) {
                return fail(syntaxError(line, column,
                                        fmt::format("alias *{} refers to a collection that contains it", anchor)));
            }
        }
        return add(it->second);
    }

    // Places a finished node in the collection being built, or makes it the
    // root. A complete entry of a streamed mapping goes to the reader.
    Status add(const Node* n) {
        if (open_.empty()) {
            doc_->root_ = n;
            return {};
        }
        Open& parent = open_.back();
        const bool isKey = parent.node->kind == Kind::Mapping && (pending_.size() - parent.first) % 2 == 0;
        if (isKey) TRY(checkRepeatedKey(parent, *n));
        pending_.push_back(n);
        if (isKey || !parent.seen) return {};

        const Node& key = *pending_[parent.first];
        Status handed;
        if (open_.size() > 1) {
            handed = reader_->streamEntry(key, *n, doc_->size_);
        } else if (parent.skipNext) {
            parent.skipNext = false;
        } else {
            handed = reader_->entry(key, *n, doc_->size_);
        }
        pending_.resize(parent.first);
        // A merge key's value is read again once the mapping is complete.
        if (!isMergeKey(key)) release(parent.mark);
        parent.mark = here();
        return handed;
    }

    Status checkRepeatedKey(Open& mapping, const Node& key) {
        if (!comparable(key)) return {};
        if (mapping.seen) {
            std::string text = key.kind == Kind::Null ? std::string("N") : "S" + std::string(key.value);
            auto [it, inserted] = mapping.seen->try_emplace(std::move(text), key.line);
            if (inserted) return {};
            return repeatedKey(key, it->second);
        }
        const Node* earlier = nullptr;
        const size_t keys = (pending_.size() - mapping.first) / 2;
        if (mapping.keys == nullptr && keys < ScanKeys) {
            for (size_t i = mapping.first; i < pending_.size(); i += 2) {
                if (comparable(*pending_[i]) && KeyEqual()(pending_[i], &key)) {
                    earlier = pending_[i];
                    break;
                }
            }
        } else {
            if (mapping.keys == nullptr) {
                mapping.keys = std::make_unique<std::unordered_set<const Node*, KeyHash, KeyEqual>>();
                for (size_t i = mapping.first; i < pending_.size(); i += 2) {
                    if (comparable(*pending_[i])) mapping.keys->insert(pending_[i]);
                }
            }
            auto [it, inserted] = mapping.keys->insert(&key);
            if (!inserted) earlier = *it;
        }
        if (earlier == nullptr) return {};
        return repeatedKey(key, earlier->line);
    }

    static Status repeatedKey(const Node& key, int earlierLine) {
        const std::string_view shown = key.kind == Kind::Scalar ? key.value : "null";
        return fail(syntaxError(key.line, key.column,
                                fmt::format("mapping key {} already defined at line {}", quote(shown), earlierLine)));
    }

    std::shared_ptr<Document> doc_;
    EntryReader* reader_;
    std::string_view streamKey_;
    std::byte* next_ = nullptr;
    size_t left_ = 0;
    std::byte* blockStart_ = nullptr;  // the block next_ points into
    size_t blockCapacity_ = 0;
    size_t blockSize_ = FirstBlock;
    size_t anchorsDefined_ = 0;
    std::vector<Open> open_;
    std::vector<const Node*> pending_;
    std::unordered_map<std::string, const Node*> anchors_;
};

namespace {

Result<std::shared_ptr<const Document>> build(std::string_view text, DocumentBuilder& builder) {
    Parser parser(text);
    if (!parser.ready()) return fail(Error("out of memory while reading the document"));
    for (;;) {
        Event event;
        if (!parser.next(event.raw)) return fail(parserError(parser.state(), text));
        event.held = true;
        if (TRY(builder.consume(event.raw))) break;
    }
    // What follows the document must be the end of the text: a second
    // document would otherwise be dropped without a word.
    Event after;
    if (!parser.next(after.raw)) return fail(parserError(parser.state(), text));
    after.held = true;
    if (after.raw.type == YAML_DOCUMENT_START_EVENT) {
        return fail(syntaxError(static_cast<int>(after.raw.start_mark.line) + 1,
                                static_cast<int>(after.raw.start_mark.column) + 1,
                                "a second document begins here (a file holds one document)"));
    }
    return builder.finish();
}

}  // namespace

Result<std::shared_ptr<const Document>> parseFirstDocument(std::string_view text) {
    DocumentBuilder builder;
    return build(text, builder);
}

Result<std::shared_ptr<const Document>> readFirstDocument(std::string_view text, std::string_view streamKey,
                                                          EntryReader& reader) {
    DocumentBuilder builder(&reader, streamKey);
    return build(text, builder);
}

}  // namespace mlf::yaml
