#include "config/yaml_decode.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config/key_table.h"
#include "config/yaml_doc.h"
#include "util/quote.h"
#include "util/strings.h"

namespace mlf {

namespace {

using yaml::Node;
using Kind = yaml::Node::Kind;

// The records, by the keys each defines.
enum class Section {
    Main,
    ForwarderFile,
    Forwarder,
    Input,
    Multiline,
    Output,
    Auth,
    OutputTls,
    InputTls,
    Proxy,
    Secret
};

class Decoder;

// The readers of a record's values: each decodes the value of its key into
// the record being read (`Target`).
template <typename Target>
using ReadFn = Status (*)(Decoder& d, Target& t, std::string_view key, const Node& keyNode, const Node& value);

// The records being read, as the readers of their keys see them.
struct MainTarget {
    Config& cfg;
    DecodeNotes& notes;
};
struct ForwarderFileTarget {
    ForwarderMap& forwarders;
};
struct ForwarderTarget {
    Forwarder& f;
    const std::string& name;
};
struct InputTarget {
    ForwarderInput& in;
    const std::string& name;
};
struct MultilineTarget {
    MultilineInput& m;
};
struct OutputTarget {
    ForwarderOutput& out;
    HttpOutput& http;
    S3Output& s3;
    const std::string& name;
};
struct AuthTarget {
    SourceAuthConfig& a;
    const std::string& name;
};
// The TLS of an output and of a listener, whose keys differ.
struct OutputTlsTarget {
    TlsSettings& tls;
    const std::string& name;
};
struct InputTlsTarget {
    TlsSettings& tls;
    const std::string& name;
};
// The proxies of the main file (name empty) or of an output; `prefix` names
// the record for the places of no_proxy's items.
struct ProxyTarget {
    ProxySettings& proxy;
    const std::string& name;
    const std::string& prefix;
};
// A secret written as a mapping: the sources named, of which one is right.
struct SecretTarget {
    std::optional<SecretSource>& found;
    int& sources;
};

// Each target's table of keys and readers (Fields<T>::Table), below.
template <typename Target>
struct Fields;

// The keys of a section, from its table.
std::span<const std::string_view> keysOf(Section s);

// Reads the value of the key at `index` of the target's table.
template <typename Target>
Status readField(Decoder& d, Target& t, size_t index, const Node& keyNode, const Node& value);

bool defines(Section s, std::string_view key) {
    for (std::string_view k : keysOf(s)) {
        if (k == key) return true;
    }
    return false;
}

// The known key of the section closest to `key`, at most two edits away.
std::string_view closestKey(Section s, std::string_view key) {
    std::string_view best;
    size_t bestDistance = 3;
    for (std::string_view k : keysOf(s)) {
        const size_t d = editDistance(key, k);
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

// Where a key that belongs to another record is written instead, as a hint:
// ("url" belongs under "output") for "url" in a forwarder.
std::string elsewhereHint(Section s, std::string_view key) {
    const std::string k = quote(key);
    switch (s) {
        case Section::Main:
            if (defines(Section::Forwarder, key) || defines(Section::Input, key) || defines(Section::Output, key)) {
                return "(" + k + " belongs to a forwarder, under \"forwarders\")";
            }
            return {};
        case Section::ForwarderFile:
            if (defines(Section::Main, key)) return "(" + k + " belongs in the main file morvane.conf)";
            if (defines(Section::Forwarder, key) || defines(Section::Input, key) || defines(Section::Output, key)) {
                return "(" + k + " belongs to a forwarder, under \"forwarders\")";
            }
            return {};
        case Section::Forwarder:
            if (defines(Section::Input, key) && defines(Section::Output, key)) {
                return "(" + k + " belongs under \"input\" or \"output\")";
            }
            if (defines(Section::Input, key)) return "(" + k + " belongs under \"input\")";
            if (defines(Section::Output, key)) return "(" + k + " belongs under \"output\")";
            if (defines(Section::Auth, key)) return "(" + k + " belongs under \"output.auth\")";
            return {};
        case Section::Input:
            if (defines(Section::Output, key)) return "(" + k + " belongs under \"output\")";
            if (defines(Section::Multiline, key)) return "(" + k + " belongs under \"input.multiline\")";
            return {};
        case Section::Multiline: return {};
        case Section::Output:
            if (defines(Section::Input, key)) return "(" + k + " belongs under \"input\")";
            if (defines(Section::Auth, key)) return "(" + k + " belongs under \"output.auth\")";
            return {};
        case Section::Auth:
            if (defines(Section::Output, key)) return "(" + k + " belongs under \"output\")";
            return {};
        case Section::InputTls:
            if (defines(Section::OutputTls, key)) return "(" + k + " is a setting of an output's TLS only)";
            return {};
        case Section::OutputTls:
        case Section::Proxy:
        case Section::Secret: return {};
    }
    return {};
}

// " in the input of forwarder "app"" and the like; empty at the top of a file.
std::string whereIn(Section s, std::string_view forwarder) {
    const std::string name = quote(forwarder);
    switch (s) {
        case Section::Main:
        case Section::ForwarderFile: return {};
        case Section::Forwarder: return " in forwarder " + name;
        case Section::Input: return " in the input of forwarder " + name;
        case Section::Multiline: return " in input.multiline of forwarder " + name;
        case Section::Output: return " in the output of forwarder " + name;
        case Section::OutputTls: return " in output.tls of forwarder " + name;
        case Section::InputTls: return " in input.tls of forwarder " + name;
        case Section::Proxy: return forwarder.empty() ? " in proxy" : " in output.proxy of forwarder " + name;
        case Section::Secret: return forwarder.empty() ? " in a secret" : " in a secret of forwarder " + name;
        case Section::Auth: break;
    }
    return " in output.auth of forwarder " + name;
}

// Walks the tree along the shape of the records. Aliases let one node be
// reached many times; the walk stops once it has done more work than a
// generous multiple of the document's own size, so a small document cannot
// expand into a huge configuration. A value of the wrong kind is recorded
// and the walk goes on, so that one run reports every such value.
class Decoder {
public:
    Decoder(std::string file, DecodeNotes& notes) : file_(std::move(file)), notes_(notes) {}

    // The size of the document read so far (see yaml::Document::size()),
    // which bounds the walk.
    void allow(size_t documentSize) { limit_ = documentSize * 16 + 4096; }

    // Called for every node the walk reaches.
    Status visit(const Node& n) {
        const size_t cost = 1 + n.value.size();
        if (cost > limit_ - std::min(spent_, limit_)) {
            return fail(makeError("line {}: document contains excessive aliasing", n.line));
        }
        spent_ += cost;
        return {};
    }

    // The values of the wrong kind met on the way, as one error.
    Status finish() const {
        if (errors_.empty()) return {};
        return fail(combineProblems(errors_));
    }

    static std::string describe(const Node& n) {
        switch (n.kind) {
            case Kind::Mapping: return "a mapping";
            case Kind::Sequence: return "a list";
            case Kind::Scalar: return quote(n.value);
            case Kind::Null: break;
        }
        return "null";
    }

    void wrongKind(const Node& n, std::string_view key, std::string_view expected) {
        errors_.push_back(makeError("line {}: {}: expected {}, found {}", n.line, key, expected, describe(n)));
    }

    Place placeOf(const Node& n) const { return Place{file_, n.line, n.column}; }
    const std::string& file() const { return file_; }
    // Where a value is reported: the value itself when it is a single value,
    // else its key.
    static const Node& placed(const Node& key, const Node& value) { return value.kind == Kind::Scalar ? value : key; }
    Place placeOf(const Node& key, const Node& value) const { return placeOf(placed(key, value)); }
    // Records a field of the forwarder being read at its value's place.
    void place(std::string_view field, const Node& key, const Node& value) {
        const Node& at = placed(key, value);
        here_->set(field, at.line, at.column);
    }

    Status text(const Node& n, std::string_view key, std::string& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Scalar) {
            wrongKind(n, key, "a single value");
            return {};
        }
        out = n.value;
        return {};
    }

    Status integer(const Node& n, std::string_view key, int64_t& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        auto value = n.kind == Kind::Scalar && (n.tag == "?" || n.tag == "tag:yaml.org,2002:int")
                         ? parseInteger(n.value)
                         : std::nullopt;
        if (!value) {
            wrongKind(n, key, "an integer");
            return {};
        }
        out = *value;
        return {};
    }

    Status boolean(const Node& n, std::string_view key, bool& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind == Kind::Scalar && (n.tag == "?" || n.tag == "tag:yaml.org,2002:bool")) {
            static const std::unordered_map<std::string_view, bool> words = {
                {"true", true}, {"True", true}, {"TRUE", true}, {"false", false}, {"False", false}, {"FALSE", false},
                {"yes", true},  {"Yes", true},  {"YES", true},  {"no", false},    {"No", false},    {"NO", false},
                {"on", true},   {"On", true},   {"ON", true},   {"off", false},   {"Off", false},   {"OFF", false},
            };
            if (auto it = words.find(n.value); it != words.end()) {
                out = it->second;
                return {};
            }
        }
        wrongKind(n, key, "a boolean");
        return {};
    }

    // One of the words of WhenFull.
    Status whenFull(const Node& n, std::string_view key, std::optional<WhenFull>& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        for (WhenFull w : {WhenFull::Block, WhenFull::DropNewest}) {
            if (n.kind == Kind::Scalar && n.value == whenFullName(w)) {
                out = w;
                return {};
            }
        }
        wrongKind(n, key, "block or drop_newest");
        return {};
    }

    // One of the words of Compression.
    Status compression(const Node& n, std::string_view key, Compression& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        for (Compression c : {Compression::None, Compression::Gzip, Compression::Zstd}) {
            if (n.kind == Kind::Scalar && n.value == compressionName(c)) {
                out = c;
                return {};
            }
        }
        wrongKind(n, key, "none, gzip or zstd");
        return {};
    }

    // A boolean that may be left unset.
    Status optionalBoolean(const Node& n, std::string_view key, std::optional<bool>& out) {
        if (n.kind == Kind::Null) return visit(n);
        bool value = false;
        const size_t errorsBefore = errors_.size();
        TRY(boolean(n, key, value));
        if (errors_.size() == errorsBefore) out = value;
        return {};
    }

    // A secret: its text (a literal or ${NAME}), or a mapping naming one
    // source, {credential: NAME} or {file: /path}.
    Status secret(const Node& n, std::string_view key, std::string_view forwarder, std::optional<SecretSource>& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind == Kind::Scalar) {
            out = SecretSource(std::string(n.value));
            return {};
        }
        if (n.kind != Kind::Mapping) {
            wrongKind(n, key, "a single value, {credential: NAME} or {file: /path}");
            return {};
        }
        std::optional<SecretSource> found;
        int sources = 0;
        SecretTarget t{found, sources};
        TRY(record(n, key, Section::Secret, forwarder,
                   [&](size_t index, std::string_view, const Node& k, const Node& v) -> Status {
                       return readField(*this, t, index, k, v);
                   }));
        if (sources != 1) {
            errors_.push_back(makeError("line {}: {}: expected one of credential or file, found {}", n.line, key,
                                        sources == 0 ? "neither" : "both"));
            return {};
        }
        out = std::move(found);
        return {};
    }

    // One source of a secret written as a mapping: its text, counted.
    template <typename Source>
    Status secretSource(const Node& v, std::string_view key, SecretTarget& t) {
        std::string value;
        const size_t errorsBefore = errors_.size();
        TRY(text(v, key, value));
        if (errors_.size() != errorsBefore) return {};
        ++t.sources;
        t.found = SecretSource(Source{std::move(value)});
        return {};
    }

    // A list of texts placed as field.0, field.1, ...
    Status textList(const Node& n, std::string_view key, std::vector<std::string>& out, const std::string& field) {
        return textList(n, key, out, &field);
    }

    // A list of texts; `field` places each item as field.0, field.1, ...
    Status textList(const Node& n, std::string_view key, std::vector<std::string>& out, const std::string* field) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Sequence) {
            wrongKind(n, key, "a list");
            return {};
        }
        out.clear();
        for (const Node* item : n.items) {
            TRY(visit(*item));
            if (item->kind != Kind::Scalar && item->kind != Kind::Null) {
                // One report per list is enough.
                wrongKind(*item, key, "a single value");
                return {};
            }
            if (field != nullptr) here_->set(*field + "." + std::to_string(out.size()), item->line, item->column);
            out.push_back(item->kind == Kind::Scalar ? std::string(item->value) : std::string());
        }
        return {};
    }

    // Calls `field` for every entry of a mapping whose key the section
    // defines, with the key's place in the section's table; a null value
    // reaches `field` too, which leaves its field unchanged. Every other key
    // is a warning.
    using FieldFn = std::function<Status(size_t index, std::string_view key, const Node& keyNode, const Node& value)>;
    Status record(const Node& n, std::string_view key, Section section, std::string_view forwarder,
                  const FieldFn& field) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Mapping) {
            wrongKind(n, key, "a mapping");
            return {};
        }
        return eachEntry(n, [&](const Node& k, const Node& v) { return entry(k, v, section, forwarder, field); });
    }

    // One entry of a record: a field of the section, or a warning.
    Status entry(const Node& k, const Node& v, Section section, std::string_view forwarder, const FieldFn& field) {
        TRY(visit(k));
        if (k.kind == Kind::Scalar) {
            const std::span<const std::string_view> keys = keysOf(section);
            for (size_t i = 0; i < keys.size(); ++i) {
                if (keys[i] == k.value) return field(i, keys[i], k, v);
            }
        }
        unknownKey(k, section, forwarder);
        return {};
    }

    void unknownKey(const Node& k, Section section, std::string_view forwarder) {
        std::string message = "unknown key " + describe(k) + whereIn(section, forwarder);
        if (k.kind == Kind::Scalar) {
            if (std::string_view close = closestKey(section, k.value); !close.empty()) {
                message += " (did you mean " + quote(close) + "?)";
            } else {
                if (std::string hint = elsewhereHint(section, k.value); !hint.empty()) message += " " + hint;
            }
        }
        notes_.warnings.push_back({placeOf(k), std::move(message)});
    }

    Status auth(const Node& keyNode, const Node& n, const std::string& name, std::optional<SourceAuthConfig>& out) {
        here_->set("output.auth", keyNode.line, keyNode.column);
        if (n.kind == Kind::Null) return visit(n);
        SourceAuthConfig a;
        AuthTarget t{a, name};
        TRY(record(n, "auth", Section::Auth, name,
                   [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                       place("output.auth." + std::string(key), k, v);
                       return readField(*this, t, index, k, v);
                   }));
        if (n.kind == Kind::Mapping) out = std::move(a);
        return {};
    }

    // The keys written in a record, for those that its type then ignores.
    using Written = std::vector<std::pair<std::string_view, const Node*>>;

    // Warns of each written key in `ignored`: the record's type makes no use of it.
    void unusedKeys(const Written& written, std::initializer_list<std::string_view> ignored, Section section,
                    std::string_view forwarder, std::string_view type, std::string_view owners) {
        for (const auto& [key, node] : written) {
            if (std::find(ignored.begin(), ignored.end(), key) == ignored.end()) continue;
            notes_.warnings.push_back(
                {placeOf(*node), fmt::format("key {}{} does nothing for type {} (it is for {})", quote(key),
                                             whereIn(section, forwarder), quote(type), owners)});
        }
    }

    // The TLS settings of an output or of a listener; `prefix` is "output.tls"
    // or "input.tls".
    Status tls(const Node& keyNode, const Node& n, const std::string& name, Section section, const std::string& prefix,
               std::optional<TlsSettings>& out) {
        here_->set(prefix, keyNode.line, keyNode.column);
        if (n.kind == Kind::Null) return visit(n);
        TlsSettings settings;
        OutputTlsTarget outputTarget{settings, name};
        InputTlsTarget inputTarget{settings, name};
        TRY(record(n, "tls", section, name,
                   [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                       place(prefix + "." + std::string(key), k, v);
                       if (section == Section::OutputTls) return readField(*this, outputTarget, index, k, v);
                       return readField(*this, inputTarget, index, k, v);
                   }));
        if (n.kind == Kind::Mapping) out = std::move(settings);
        return {};
    }

    // Proxies: a mapping of http, https and no_proxy. `prefix` places the
    // fields ("proxy" in the main file, "output.proxy" in a forwarder).
    Status proxySettings(const Node& n, const std::string& name, const std::string& prefix,
                         const std::function<void(const std::string&, const Node&, const Node&)>& placeField,
                         ProxySettings& out) {
        ProxyTarget t{out, name, prefix};
        return record(n, "proxy", Section::Proxy, name,
                      [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                          placeField(prefix + "." + std::string(key), k, v);
                          return readField(*this, t, index, k, v);
                      });
    }

    // An output's proxy: off, or its own mapping.
    Status outputProxy(const Node& keyNode, const Node& n, const std::string& name, ProxySetting& out) {
        here_->set("output.proxy", keyNode.line, keyNode.column);
        if (n.kind == Kind::Null) return visit(n);
        if (n.kind == Kind::Scalar) {
            bool on = true;
            const size_t errorsBefore = errors_.size();
            TRY(boolean(n, "proxy", on));
            if (errors_.size() == errorsBefore && !on) {
                out = ProxyOff{};
            } else {
                if (errors_.size() == errorsBefore) wrongKind(n, "proxy", "off or a mapping");
            }
            return {};
        }
        ProxySettings p;
        TRY(proxySettings(
            n, name, "output.proxy",
            [&](const std::string& field, const Node& k, const Node& v) { place(field, k, v); }, p));
        if (n.kind == Kind::Mapping) out = std::move(p);
        return {};
    }

    Status input(const Node& n, const std::string& name, ForwarderInput& in) {
        Written written;
        InputTarget t{in, name};
        TRY(record(n, "input", Section::Input, name,
                   [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                       written.emplace_back(key, &k);
                       place("input." + std::string(key), k, v);
                       return readField(*this, t, index, k, v);
                   }));
        const std::initializer_list<std::string_view> journalKeys = {"units", "exclude_units", "matches",
                                                                     "exclude_matches", "journal_directory"};
        switch (in.kind().value_or(InputKind::File)) {
            case InputKind::Syslog:
                unusedKeys(written, {"path", "excludes", "read_from", "multiline"}, Section::Input, name, in.type,
                           "file inputs");
                unusedKeys(written, journalKeys, Section::Input, name, in.type, "journald inputs");
                break;
            case InputKind::File:
                if (!in.kind()) break;  // the type is refused on its own
                unusedKeys(written, {"mode", "address", "tls"}, Section::Input, name, in.type, "syslog inputs");
                unusedKeys(written, journalKeys, Section::Input, name, in.type, "journald inputs");
                break;
            case InputKind::Journald:
                unusedKeys(written, {"path", "excludes", "format", "multiline"}, Section::Input, name, in.type,
                           "file inputs");
                unusedKeys(written, {"mode", "address", "tls"}, Section::Input, name, in.type, "syslog inputs");
                break;
        }
        return {};
    }

    Status multiline(const Node& n, const std::string& name, std::optional<MultilineInput>& out) {
        if (n.kind == Kind::Null) return visit(n);
        MultilineInput m;
        MultilineTarget t{m};
        TRY(record(n, "multiline", Section::Multiline, name,
                   [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                       place("input.multiline." + std::string(key), k, v);
                       return readField(*this, t, index, k, v);
                   }));
        if (n.kind == Kind::Mapping) out = std::move(m);
        return {};
    }

    // Journal fields, each with a list of values (or a single value): the
    // field is placed at its key as `field`.NAME, its values as
    // `field`.NAME.0, ...
    Status matches(const Node& n, std::string_view key, JournalMatches& out, const std::string& field) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Mapping) {
            wrongKind(n, key, "a mapping of journal fields to lists of values");
            return {};
        }
        out.clear();
        for (const auto& [k, v] : n.entries) {
            TRY(visit(*k));
            if (k->kind != Kind::Scalar) {
                wrongKind(*k, key, "a journal field name");
                continue;
            }
            const std::string fieldName(k->value);
            const std::string at = field + "." + fieldName;
            here_->set(at, k->line, k->column);
            std::vector<std::string>& values = out[fieldName];
            if (v->kind == Kind::Scalar) {
                TRY(visit(*v));
                here_->set(at + ".0", v->line, v->column);
                values = {std::string(v->value)};
                continue;
            }
            TRY(textList(*v, k->value, values, at));
        }
        return {};
    }

    // The keys of both kinds are read whatever the type (a value of the wrong
    // kind fails either way); the type then picks the destination, and the
    // other kind's keys are dropped.
    Status output(const Node& n, const std::string& name, ForwarderOutput& out) {
        HttpOutput http;
        S3Output s3;
        Written written;
        OutputTarget t{out, http, s3, name};
        TRY(record(n, "output", Section::Output, name,
                   [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                       written.emplace_back(key, &k);
                       // The auth, tls and proxy records place their own keys.
                       if (key != "auth" && key != "tls" && key != "proxy") place("output." + std::string(key), k, v);
                       return readField(*this, t, index, k, v);
                   }));
        if (out.type == "s3") {
            unusedKeys(written, {"url", "auth", "tls", "compression"}, Section::Output, name, out.type, "http outputs");
            out.destination = std::move(s3);
        } else {
            if (out.type.empty() || out.type == "http") {
                unusedKeys(written, {"bucket", "region", "key_prefix"}, Section::Output, name,
                           out.type.empty() ? "http" : out.type, "s3 outputs");
            }
            out.destination = std::move(http);
        }
        return {};
    }

    Status forwarders(const Node& n, ForwarderMap& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Mapping) {
            wrongKind(n, "forwarders", "a mapping");
            return {};
        }
        return eachEntry(n, [&](const Node& k, const Node& v) { return forwarder(k, v, out); });
    }

    // One entry of the forwarders mapping: a name and its record.
    Status forwarder(const Node& k, const Node& v, ForwarderMap& out) {
        std::string name;
        TRY(visit(k));
        if (k.kind == Kind::Scalar) {
            name = k.value;
        } else if (k.kind != Kind::Null) {
            wrongKind(k, "forwarders", "a forwarder name");
            return {};
        }
        here_.emplace(notes_.places.recordForwarder(name, file_));
        here_->set("", k.line, k.column);
        if (v.kind == Kind::Null) {
            TRY(visit(v));
            out[name] = std::nullopt;
            return {};
        }
        Forwarder f;
        ForwarderTarget t{f, name};
        TRY(record(v, name, Section::Forwarder, name,
                   [&](size_t index, std::string_view key, const Node& keyNode, const Node& field) -> Status {
                       here_->set(key, keyNode.line, keyNode.column);
                       return readField(*this, t, index, keyNode, field);
                   }));
        out[name] = std::move(f);
        return {};
    }

    // The keys a mapping already has, by their text: a merged entry whose
    // key is among them is left out.
    class KeySet {
    public:
        // False when the key was there already. Keys that are collections
        // are never compared, so never left out.
        bool insert(const Node& key) {
            if (key.kind == Kind::Null) return !std::exchange(null_, true);
            if (key.kind != Kind::Scalar) return true;
            return texts_.emplace(key.value).second;
        }

    private:
        std::unordered_set<std::string> texts_;
        bool null_ = false;
    };

    using Entry = std::pair<const Node*, const Node*>;

    // The entries that the values of merge keys lend to a mapping whose own
    // keys are in `own`, as YAML 1.1 merges them: the mapping's own keys win,
    // then the merged mappings in the order listed, each with the entries
    // merged into it in turn. Each node reached counts against the walk's
    // bound, so merges of merges cannot grow without end.
    Result<std::vector<Entry>> merged(std::span<const Node* const> values, KeySet& own) {
        std::vector<const Node*> todo;  // mappings still to merge, the next one last
        auto lend = [&](std::span<const Node* const> from) -> Status {
            std::vector<const Node*> sources;
            for (const Node* v : from) TRY(sourcesOf(*v, sources));
            todo.insert(todo.end(), sources.rbegin(), sources.rend());
            return {};
        };
        TRY(lend(values));
        std::vector<Entry> out;
        while (!todo.empty()) {
            const Node& m = *todo.back();
            todo.pop_back();
            std::vector<const Node*> inner;
            for (const auto& [k, v] : m.entries) {
                TRY(visit(*k));
                if (yaml::isMergeKey(*k)) {
                    inner.push_back(v);
                } else if (own.insert(*k)) {
                    out.emplace_back(k, v);
                }
            }
            TRY(lend(inner));
        }
        return out;
    }

    // Calls `fn` for every entry of a mapping, its merge keys resolved.
    template <typename Fn>
    Status eachEntry(const Node& n, Fn fn) {
        const bool merges =
            std::any_of(n.entries.begin(), n.entries.end(), [](const Entry& e) { return yaml::isMergeKey(*e.first); });
        if (!merges) {
            for (const auto& [k, v] : n.entries) TRY(fn(*k, *v));
            return {};
        }
        KeySet own;
        std::vector<const Node*> values;
        for (const auto& [k, v] : n.entries) {
            if (yaml::isMergeKey(*k)) {
                values.push_back(v);
            } else {
                own.insert(*k);
                TRY(fn(*k, *v));
            }
        }
        for (const auto& [k, v] : TRY(merged(values, own))) TRY(fn(*k, *v));
        return {};
    }

private:
    // The mappings a merge key's value names: a mapping, or a list of them.
    Status sourcesOf(const Node& v, std::vector<const Node*>& out) {
        TRY(visit(v));
        if (v.kind == Kind::Mapping) {
            out.push_back(&v);
            return {};
        }
        if (v.kind != Kind::Sequence) {
            wrongKind(v, "<<", "a mapping or a list of mappings");
            return {};
        }
        for (const Node* item : v.items) {
            TRY(visit(*item));
            if (item->kind == Kind::Mapping) {
                out.push_back(item);
            } else {
                wrongKind(*item, "<<", "a mapping");
            }
        }
        return {};
    }

    // Integers as YAML writes them: decimal with an optional sign, 0x hex, 0o octal.
    static std::optional<int64_t> parseInteger(std::string_view s) {
        bool negative = false;
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            negative = s.front() == '-';
            s.remove_prefix(1);
        }
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
            if (negative) return std::nullopt;
            base = s[1] == 'x' ? 16 : 8;
            s.remove_prefix(2);
        }
        if (s.empty()) return std::nullopt;
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
        if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
        if (negative) {
            if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
            return static_cast<int64_t>(0 - magnitude);
        }
        if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }

    std::optional<ConfigPlaces::Recorder> here_;  // the forwarder being read
    size_t limit_ = 0;
    size_t spent_ = 0;
    std::string file_;
    DecodeNotes& notes_;
    std::vector<Error> errors_;
};

// The tables of keys and readers, one per record. A key is known exactly
// when it is listed here with its reader: the unknown-key warnings, the
// suggestions and the decoding all come from these tables.
template <>
struct Fields<MainTarget> {
    static constexpr KeyReader<ReadFn<MainTarget>> Table[] = {
        {"default_source_buffer_size", [](Decoder& d, MainTarget& t, std::string_view key, const Node&,
                                          const Node& v) { return d.text(v, key, t.cfg.defaultSourceBufferSize); }},
        {"log_level", [](Decoder& d, MainTarget& t, std::string_view key, const Node&,
                         const Node& v) { return d.text(v, key, t.cfg.logLevel); }},
        {"log_format", [](Decoder& d, MainTarget& t, std::string_view key, const Node&,
                          const Node& v) { return d.text(v, key, t.cfg.logFormat); }},
        {"insecure_skip_verify", [](Decoder& d, MainTarget& t, std::string_view key, const Node&,
                                    const Node& v) { return d.boolean(v, key, t.cfg.insecureSkipVerify); }},
        {"concurrency", [](Decoder& d, MainTarget& t, std::string_view key, const Node&,
                           const Node& v) { return d.integer(v, key, t.cfg.concurrency); }},
        {"metrics_address", [](Decoder& d, MainTarget& t, std::string_view key, const Node&,
                               const Node& v) { return d.text(v, key, t.cfg.metricsAddress); }},
        {"proxy",
         [](Decoder& d, MainTarget& t, std::string_view, const Node&, const Node& v) -> Status {
             if (v.kind == Kind::Null) return d.visit(v);
             ProxySettings p;
             TRY(d.proxySettings(
                 v, "", "proxy",
                 [&](const std::string& field, const Node& fk, const Node& fv) {
                     t.notes.places.setMain(field, d.placeOf(fk, fv));
                 },
                 p));
             if (v.kind == Kind::Mapping) t.cfg.proxy = std::move(p);
             return {};
         }},
        {"forwarders", [](Decoder& d, MainTarget& t, std::string_view, const Node&,
                          const Node& v) { return d.forwarders(v, t.cfg.forwarders); }},
    };
};

template <>
struct Fields<ForwarderFileTarget> {
    static constexpr KeyReader<ReadFn<ForwarderFileTarget>> Table[] = {
        {"forwarders", [](Decoder& d, ForwarderFileTarget& t, std::string_view, const Node&,
                          const Node& v) { return d.forwarders(v, t.forwarders); }},
    };
};

template <>
struct Fields<ForwarderTarget> {
    static constexpr KeyReader<ReadFn<ForwarderTarget>> Table[] = {
        {"input", [](Decoder& d, ForwarderTarget& t, std::string_view, const Node&,
                     const Node& v) { return d.input(v, t.name, t.f.input); }},
        {"output", [](Decoder& d, ForwarderTarget& t, std::string_view, const Node&,
                      const Node& v) { return d.output(v, t.name, t.f.output); }},
    };
};

template <>
struct Fields<InputTarget> {
    static constexpr KeyReader<ReadFn<InputTarget>> Table[] = {
        {"type", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.text(v, key, t.in.type); }},
        {"path", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.text(v, key, t.in.path); }},
        {"excludes",
         [](Decoder& d, InputTarget& t, std::string_view key, const Node&, const Node& v) {
             const std::string field = "input." + std::string(key);
             return d.textList(v, key, t.in.excludes, &field);
         }},
        {"read_from", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                         const Node& v) { return d.text(v, key, t.in.readFrom); }},
        {"mode", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.text(v, key, t.in.mode); }},
        {"address", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                       const Node& v) { return d.text(v, key, t.in.address); }},
        {"format", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                      const Node& v) { return d.text(v, key, t.in.format); }},
        {"parse", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                     const Node& v) { return d.text(v, key, t.in.parse); }},
        {"tls", [](Decoder& d, InputTarget& t, std::string_view, const Node& k,
                   const Node& v) { return d.tls(k, v, t.name, Section::InputTls, "input.tls", t.in.tls); }},
        {"multiline", [](Decoder& d, InputTarget& t, std::string_view, const Node&,
                         const Node& v) { return d.multiline(v, t.name, t.in.multiline); }},
        {"units", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                     const Node& v) { return d.textList(v, key, t.in.units, "input." + std::string(key)); }},
        {"exclude_units",
         [](Decoder& d, InputTarget& t, std::string_view key, const Node&, const Node& v) {
             return d.textList(v, key, t.in.excludeUnits, "input." + std::string(key));
         }},
        {"matches", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                       const Node& v) { return d.matches(v, key, t.in.matches, "input." + std::string(key)); }},
        {"exclude_matches",
         [](Decoder& d, InputTarget& t, std::string_view key, const Node&, const Node& v) {
             return d.matches(v, key, t.in.excludeMatches, "input." + std::string(key));
         }},
        {"journal_directory", [](Decoder& d, InputTarget& t, std::string_view key, const Node&,
                                 const Node& v) { return d.text(v, key, t.in.journalDirectory); }},
    };
};

template <>
struct Fields<MultilineTarget> {
    static constexpr KeyReader<ReadFn<MultilineTarget>> Table[] = {
        {"start_pattern", [](Decoder& d, MultilineTarget& t, std::string_view key, const Node&,
                             const Node& v) { return d.text(v, key, t.m.startPattern); }},
        {"condition_pattern", [](Decoder& d, MultilineTarget& t, std::string_view key, const Node&,
                                 const Node& v) { return d.text(v, key, t.m.conditionPattern); }},
        {"mode", [](Decoder& d, MultilineTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.text(v, key, t.m.mode); }},
        {"timeout_ms", [](Decoder& d, MultilineTarget& t, std::string_view key, const Node&,
                          const Node& v) { return d.integer(v, key, t.m.timeoutMs); }},
    };
};

template <>
struct Fields<OutputTarget> {
    static constexpr KeyReader<ReadFn<OutputTarget>> Table[] = {
        {"type", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.text(v, key, t.out.type); }},
        {"url", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                   const Node& v) { return d.text(v, key, t.http.url); }},
        {"auth", [](Decoder& d, OutputTarget& t, std::string_view, const Node& k,
                    const Node& v) { return d.auth(k, v, t.name, t.http.auth); }},
        {"buffer_size", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                           const Node& v) { return d.text(v, key, t.out.bufferSize); }},
        {"bucket", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                      const Node& v) { return d.text(v, key, t.s3.bucket); }},
        {"region", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                      const Node& v) { return d.text(v, key, t.s3.region); }},
        {"key_prefix", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                          const Node& v) { return d.text(v, key, t.s3.keyPrefix); }},
        {"when_full", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                         const Node& v) { return d.whenFull(v, key, t.out.whenFull); }},
        {"tls", [](Decoder& d, OutputTarget& t, std::string_view, const Node& k,
                   const Node& v) { return d.tls(k, v, t.name, Section::OutputTls, "output.tls", t.http.tls); }},
        {"proxy", [](Decoder& d, OutputTarget& t, std::string_view, const Node& k,
                     const Node& v) { return d.outputProxy(k, v, t.name, t.out.proxy); }},
        {"compression", [](Decoder& d, OutputTarget& t, std::string_view key, const Node&,
                           const Node& v) { return d.compression(v, key, t.http.compression); }},
    };
};

template <>
struct Fields<AuthTarget> {
    static constexpr KeyReader<ReadFn<AuthTarget>> Table[] = {
        {"type", [](Decoder& d, AuthTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.text(v, key, t.a.type); }},
        {"token",
         [](Decoder& d, AuthTarget& t, std::string_view key, const Node&, const Node& v) -> Status {
             std::optional<SecretSource> token;
             TRY(d.secret(v, key, t.name, token));
             if (token) t.a.token = std::move(*token);
             return {};
         }},
    };
};

template <>
struct Fields<OutputTlsTarget> {
    static constexpr KeyReader<ReadFn<OutputTlsTarget>> Table[] = {
        {"ca_file", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                       const Node& v) { return d.text(v, key, t.tls.caFile); }},
        {"cert_file", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                         const Node& v) { return d.text(v, key, t.tls.certFile); }},
        {"key_file", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                        const Node& v) { return d.text(v, key, t.tls.keyFile); }},
        {"key_pass", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                        const Node& v) { return d.secret(v, key, t.name, t.tls.keyPass); }},
        {"verify_certificate", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                                  const Node& v) { return d.optionalBoolean(v, key, t.tls.verifyCertificate); }},
        {"verify_hostname", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                               const Node& v) { return d.optionalBoolean(v, key, t.tls.verifyHostname); }},
        {"server_name", [](Decoder& d, OutputTlsTarget& t, std::string_view key, const Node&,
                           const Node& v) { return d.text(v, key, t.tls.serverName); }},
    };
};

template <>
struct Fields<InputTlsTarget> {
    static constexpr KeyReader<ReadFn<InputTlsTarget>> Table[] = {
        {"cert_file", [](Decoder& d, InputTlsTarget& t, std::string_view key, const Node&,
                         const Node& v) { return d.text(v, key, t.tls.certFile); }},
        {"key_file", [](Decoder& d, InputTlsTarget& t, std::string_view key, const Node&,
                        const Node& v) { return d.text(v, key, t.tls.keyFile); }},
        {"key_pass", [](Decoder& d, InputTlsTarget& t, std::string_view key, const Node&,
                        const Node& v) { return d.secret(v, key, t.name, t.tls.keyPass); }},
        {"ca_file", [](Decoder& d, InputTlsTarget& t, std::string_view key, const Node&,
                       const Node& v) { return d.text(v, key, t.tls.caFile); }},
        {"verify_certificate", [](Decoder& d, InputTlsTarget& t, std::string_view key, const Node&,
                                  const Node& v) { return d.optionalBoolean(v, key, t.tls.verifyCertificate); }},
    };
};

template <>
struct Fields<ProxyTarget> {
    static constexpr KeyReader<ReadFn<ProxyTarget>> Table[] = {
        {"http", [](Decoder& d, ProxyTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.secret(v, key, t.name, t.proxy.http); }},
        {"https", [](Decoder& d, ProxyTarget& t, std::string_view key, const Node&,
                     const Node& v) { return d.secret(v, key, t.name, t.proxy.https); }},
        {"no_proxy",
         [](Decoder& d, ProxyTarget& t, std::string_view key, const Node&, const Node& v) {
             // The main file's places hold its own keys only.
             if (t.name.empty()) return d.textList(v, key, t.proxy.noProxy, nullptr);
             const std::string field = t.prefix + "." + std::string(key);
             return d.textList(v, key, t.proxy.noProxy, &field);
         }},
    };
};

template <>
struct Fields<SecretTarget> {
    static constexpr KeyReader<ReadFn<SecretTarget>> Table[] = {
        {"credential", [](Decoder& d, SecretTarget& t, std::string_view key, const Node&,
                          const Node& v) { return d.secretSource<CredentialSecret>(v, key, t); }},
        {"file", [](Decoder& d, SecretTarget& t, std::string_view key, const Node&,
                    const Node& v) { return d.secretSource<FileSecret>(v, key, t); }},
    };
};

static_assert(everyKeyRead(Fields<MainTarget>::Table));
static_assert(everyKeyRead(Fields<ForwarderFileTarget>::Table));
static_assert(everyKeyRead(Fields<ForwarderTarget>::Table));
static_assert(everyKeyRead(Fields<InputTarget>::Table));
static_assert(everyKeyRead(Fields<MultilineTarget>::Table));
static_assert(everyKeyRead(Fields<OutputTarget>::Table));
static_assert(everyKeyRead(Fields<AuthTarget>::Table));
static_assert(everyKeyRead(Fields<OutputTlsTarget>::Table));
static_assert(everyKeyRead(Fields<InputTlsTarget>::Table));
static_assert(everyKeyRead(Fields<ProxyTarget>::Table));
static_assert(everyKeyRead(Fields<SecretTarget>::Table));

template <typename Target>
Status readField(Decoder& d, Target& t, size_t index, const Node& keyNode, const Node& value) {
    const auto& field = Fields<Target>::Table[index];
    return field.read(d, t, field.key, keyNode, value);
}

template <typename Target>
constexpr auto KeysOf = keysOfTable(Fields<Target>::Table);

std::span<const std::string_view> keysOf(Section s) {
    switch (s) {
        case Section::Main: return KeysOf<MainTarget>;
        case Section::ForwarderFile: return KeysOf<ForwarderFileTarget>;
        case Section::Forwarder: return KeysOf<ForwarderTarget>;
        case Section::Input: return KeysOf<InputTarget>;
        case Section::Multiline: return KeysOf<MultilineTarget>;
        case Section::Output: return KeysOf<OutputTarget>;
        case Section::OutputTls: return KeysOf<OutputTlsTarget>;
        case Section::InputTls: return KeysOf<InputTlsTarget>;
        case Section::Proxy: return KeysOf<ProxyTarget>;
        case Section::Secret: return KeysOf<SecretTarget>;
        case Section::Auth: break;
    }
    return KeysOf<AuthTarget>;
}

// The first line whose indentation holds a tab (blank and comment lines
// aside), or 0.
int firstTabIndentedLine(std::string_view text) {
    int line = 1;
    for (size_t start = 0; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view l = text.substr(start, end - start);
        const size_t first = l.find_first_not_of(" \t");
        if (first != std::string_view::npos && l[first] != '#' && l[first] != '\r' &&
            l.substr(0, first).find('\t') != std::string_view::npos) {
            return line;
        }
        start = end + 1;
    }
    return 0;
}

// The line a reader's message of the form "line N: reason" names, or 0.
int lineOfMessage(std::string_view message) {
    constexpr std::string_view Prefix = "line ";
    if (!message.starts_with(Prefix)) return 0;
    int line = 0;
    auto [end, ec] = std::from_chars(message.data() + Prefix.size(), message.data() + message.size(), line);
    if (ec != std::errc() || end == message.data() + message.size() || *end != ':') return 0;
    return line;
}

// The reader's own words for a tab in the indentation are obscure, and tabs
// are the most common cause of a file that looks right and does not parse,
// so that case is said plainly.
Error explained(std::string_view text, Error err) {
    const int tabLine = firstTabIndentedLine(text);
    const int failedLine = lineOfMessage(err.message());
    if (tabLine > 0 && failedLine >= tabLine) {
        return yaml::syntaxError(tabLine, 1, "a tab indents this line (YAML indents with spaces only)");
    }
    return err;
}

// A text that is no document is reported where the mistake was written, with
// the file: "file:line:column: reason".
Error placed(const std::string& file, Error err) {
    const auto* syntax = dynamic_cast<const yaml::SyntaxError*>(&err.node());
    if (syntax == nullptr || file.empty()) return err;
    return placedProblem(Place{file, syntax->line(), syntax->column()}, syntax->reason());
}

// Decodes the entries of a file as the reader hands them over: the root's
// through `field`, the forwarders one by one into `forwarders`, so that the
// document is never held whole.
class Stream final : public yaml::EntryReader {
public:
    Stream(Decoder& d, Section section, ForwarderMap& forwarders, Decoder::FieldFn field)
        : d_(d), section_(section), forwarders_(forwarders), field_(std::move(field)) {}

    // A merge key's value waits until the mapping is complete: the keys
    // written in the mapping itself win, wherever they stand.
    Status entry(const Node& key, const Node& value, size_t documentSize) override {
        if (yaml::isMergeKey(key)) return track(documentSize, [&] { return defer(key, value, rootMerges_); });
        rootKeys_.insert(key);
        return track(documentSize, [&] { return d_.entry(key, value, section_, "", field_); });
    }
    // The streamed key is "forwarders", which both kinds of file define.
    Status streamStart(const Node& key, const Node& mapping, size_t documentSize) override {
        rootKeys_.insert(key);
        return track(documentSize, [&]() -> Status {
            TRY(d_.visit(key));
            return d_.visit(mapping);
        });
    }
    Status streamEntry(const Node& key, const Node& value, size_t documentSize) override {
        if (yaml::isMergeKey(key)) return track(documentSize, [&] { return defer(key, value, forwarderMerges_); });
        return track(documentSize, [&] { return d_.forwarder(key, value, forwarders_); });
    }

    // Reads the entries that merge keys lend to the root and to the streamed
    // mapping, once the document is complete.
    Status finishMerges() {
        if (!forwarderMerges_.empty()) {
            // The streamed mapping's own names are those read so far.
            Decoder::KeySet names;
            for (const auto& entry : forwarders_) names.insert(nameNode(entry.first));
            for (const auto& [k, v] : TRY(d_.merged(forwarderMerges_, names))) TRY(d_.forwarder(*k, *v, forwarders_));
        }
        if (!rootMerges_.empty()) {
            for (const auto& [k, v] : TRY(d_.merged(rootMerges_, rootKeys_))) {
                TRY(d_.entry(*k, *v, section_, "", field_));
            }
        }
        return {};
    }

    bool used() const { return used_; }
    bool failed() const { return failed_; }

private:
    Status defer(const Node& key, const Node& value, std::vector<const Node*>& into) {
        TRY(d_.visit(key));
        into.push_back(&value);
        return {};
    }

    // A scalar node of a forwarder's name, to compare merged names with.
    static Node nameNode(const std::string& name) {
        Node n;
        n.kind = Kind::Scalar;
        n.value = name;
        return n;
    }

    template <typename Step>
    Status track(size_t documentSize, Step step) {
        used_ = true;
        d_.allow(documentSize);
        Status s = step();
        failed_ = !s;
        return s;
    }

    Decoder& d_;
    Section section_;
    ForwarderMap& forwarders_;
    Decoder::FieldFn field_;
    Decoder::KeySet rootKeys_;
    std::vector<const Node*> rootMerges_;       // values of merge keys of the root
    std::vector<const Node*> forwarderMerges_;  // and of the streamed mapping
    bool used_ = false;
    bool failed_ = false;
};

// Reads the one document of `text` into the records: root keys through
// `field`, forwarders into `forwarders`. A text that does not parse leaves
// no warnings behind.
Status decode(std::string_view text, Decoder& d, DecodeNotes& notes, Section section, ForwarderMap& forwarders,
              Decoder::FieldFn field) {
    const size_t warningsBefore = notes.warnings.size();
    // A place takes a key and a value, a dozen bytes of text at the least.
    notes.places.reserve(text.size() / 12);
    Stream stream(d, section, forwarders, field);
    auto doc = yaml::readFirstDocument(text, "forwarders", stream);
    if (!doc) {
        if (stream.failed()) return fail(doc.error());
        notes.warnings.resize(warningsBefore);
        return fail(placed(d.file(), explained(text, doc.error())));
    }
    if (stream.used()) {
        d.allow((*doc)->size());
        TRY(stream.finishMerges());
    } else {
        // A root that is not a mapping (or an anchored one) comes back whole.
        d.allow((*doc)->size());
        TRY(d.record((*doc)->root(), "document", section, "", field));
    }
    return d.finish();
}

}  // namespace

Result<Config> decodeConfig(std::string_view text, const std::string& file, DecodeNotes* notes) {
    DecodeNotes local;
    DecodeNotes& n = notes ? *notes : local;
    n.places.setMainFile(file);
    Decoder d(file, n);
    Config cfg;
    MainTarget t{cfg, n};
    TRY(decode(text, d, n, Section::Main, cfg.forwarders,
               [&](size_t index, std::string_view key, const Node& k, const Node& v) -> Status {
                   if (key != "forwarders") n.places.setMain(std::string(key), d.placeOf(k, v));
                   return readField(d, t, index, k, v);
               }));
    return cfg;
}

Result<ForwarderMap> decodeForwarderFile(std::string_view text, const std::string& file, DecodeNotes* notes) {
    DecodeNotes local;
    DecodeNotes& n = notes ? *notes : local;
    Decoder d(file, n);
    ForwarderMap forwarders;
    ForwarderFileTarget t{forwarders};
    TRY(decode(text, d, n, Section::ForwarderFile, forwarders,
               [&](size_t index, std::string_view, const Node& k, const Node& v) -> Status {
                   return readField(d, t, index, k, v);
               }));
    return forwarders;
}

}  // namespace mlf
