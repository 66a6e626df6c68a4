#include "config/yaml_decode.h"

#include <charconv>
#include <functional>
#include <unordered_map>

#include "config/yaml_doc.h"
#include "util/quote.h"

namespace mlf {

namespace {

using yaml::Node;
using Kind = yaml::Node::Kind;

// Walks the tree along the shape of the records. Aliases let one node be
// reached many times; the walk stops once it has done more work than a
// generous multiple of the document's own size, so a small document cannot
// expand into a huge configuration.
class Decoder {
public:
    explicit Decoder(const yaml::Document& doc) : budget_(doc.size() * 16 + 4096) {}

    // Called for every node the walk reaches.
    Status visit(const Node& n) {
        const size_t cost = 1 + n.value.size();
        if (cost > budget_) return fail(makeError("line {}: document contains excessive aliasing", n.line));
        budget_ -= cost;
        return {};
    }

    static std::string describe(const Node& n) {
        switch (n.kind) {
            case Kind::Mapping:
                return "a mapping";
            case Kind::Sequence:
                return "a list";
            case Kind::Scalar:
                return quote(n.value);
            case Kind::Null:
                break;
        }
        return "null";
    }

    static Error wrongKind(const Node& n, std::string_view key, std::string_view expected) {
        return makeError("line {}: {}: expected {}, found {}", n.line, key, expected, describe(n));
    }

    Status text(const Node& n, std::string_view key, std::string& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Scalar) return fail(wrongKind(n, key, "a single value"));
        out = n.value;
        return {};
    }

    Status integer(const Node& n, std::string_view key, int64_t& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Scalar || !(n.tag == "?" || n.tag == "tag:yaml.org,2002:int")) {
            return fail(wrongKind(n, key, "an integer"));
        }
        auto value = parseInteger(n.value);
        if (!value) return fail(wrongKind(n, key, "an integer"));
        out = *value;
        return {};
    }

    Status boolean(const Node& n, std::string_view key, bool& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind == Kind::Scalar && (n.tag == "?" || n.tag == "tag:yaml.org,2002:bool")) {
            static const std::unordered_map<std::string_view, bool> words = {
                {"true", true},   {"True", true},   {"TRUE", true},   {"false", false}, {"False", false},
                {"FALSE", false}, {"yes", true},    {"Yes", true},    {"YES", true},    {"no", false},
                {"No", false},    {"NO", false},    {"on", true},     {"On", true},     {"ON", true},
                {"off", false},   {"Off", false},   {"OFF", false},
            };
            if (auto it = words.find(n.value); it != words.end()) {
                out = it->second;
                return {};
            }
        }
        return fail(wrongKind(n, key, "a boolean"));
    }

    Status textList(const Node& n, std::string_view key, std::vector<std::string>& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Sequence) return fail(wrongKind(n, key, "a list"));
        out.clear();
        for (const Node* item : n.items) {
            std::string value;
            TRY(text(*item, key, value));
            out.push_back(std::move(value));
        }
        return {};
    }

    // Calls `field` for every entry of a mapping whose key is a scalar; a
    // null value reaches `field` too, which leaves its field unchanged.
    using FieldFn = std::function<Status(std::string_view key, const Node& value)>;
    Status record(const Node& n, std::string_view key, const FieldFn& field) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Mapping) return fail(wrongKind(n, key, "a mapping"));
        for (const auto& [k, v] : n.entries) {
            TRY(visit(*k));
            if (k->kind != Kind::Scalar) continue;  // no record defines such a key
            TRY(field(k->value, *v));
        }
        return {};
    }

    Status auth(const Node& n, std::optional<SourceAuthConfig>& out) {
        if (n.kind == Kind::Null) return visit(n);
        SourceAuthConfig a;
        TRY(record(n, "auth", [&](std::string_view key, const Node& v) -> Status {
            if (key == "type") return text(v, key, a.Type);
            if (key == "token") return text(v, key, a.Token);
            return {};
        }));
        out = std::move(a);
        return {};
    }

    Status input(const Node& n, ForwarderInput& in) {
        return record(n, "input", [&](std::string_view key, const Node& v) -> Status {
            if (key == "type") return text(v, key, in.Type);
            if (key == "path") return text(v, key, in.Path);
            if (key == "excludes") return textList(v, key, in.Excludes);
            if (key == "read_from") return text(v, key, in.ReadFrom);
            if (key == "mode") return text(v, key, in.Mode);
            if (key == "address") return text(v, key, in.Address);
            if (key == "format") return text(v, key, in.Format);
            if (key == "parse") return text(v, key, in.Parse);
            return {};
        });
    }

    // The keys of both kinds are read whatever the type (a value of the wrong
    // kind fails either way); the type then picks the destination, and the
    // other kind's keys are dropped.
    Status output(const Node& n, ForwarderOutput& out) {
        HttpOutput http;
        S3Output s3;
        TRY(record(n, "output", [&](std::string_view key, const Node& v) -> Status {
            if (key == "type") return text(v, key, out.Type);
            if (key == "url") return text(v, key, http.URL);
            if (key == "auth") return auth(v, http.Auth);
            if (key == "buffer_size") return text(v, key, out.BufferSize);
            if (key == "bucket") return text(v, key, s3.Bucket);
            if (key == "region") return text(v, key, s3.Region);
            if (key == "key_prefix") return text(v, key, s3.KeyPrefix);
            return {};
        }));
        if (out.Type == "s3") {
            out.Destination = std::move(s3);
        } else {
            out.Destination = std::move(http);
        }
        return {};
    }

    Status forwarders(const Node& n, ForwarderMap& out) {
        TRY(visit(n));
        if (n.kind == Kind::Null) return {};
        if (n.kind != Kind::Mapping) return fail(wrongKind(n, "forwarders", "a mapping"));
        for (const auto& [k, v] : n.entries) {
            std::string name;
            TRY(visit(*k));
            if (k->kind == Kind::Scalar) {
                name = k->value;
            } else if (k->kind != Kind::Null) {
                return fail(wrongKind(*k, "forwarders", "a forwarder name"));
            }
            if (v->kind == Kind::Null) {
                TRY(visit(*v));
                out[name] = std::nullopt;
                continue;
            }
            Forwarder f;
            TRY(record(*v, name, [&](std::string_view key, const Node& field) -> Status {
                if (key == "input") return input(field, f.Input);
                if (key == "output") return output(field, f.Output);
                return {};
            }));
            out[name] = std::move(f);
        }
        return {};
    }

private:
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

    size_t budget_;
};

}  // namespace

Result<Config> decodeConfig(std::string_view text) {
    auto doc = TRY(yaml::parseFirstDocument(text));
    Decoder d(*doc);
    Config cfg;
    TRY(d.record(doc->root(), "document", [&](std::string_view key, const Node& v) -> Status {
        if (key == "default_source_buffer_size") return d.text(v, key, cfg.DefaultSourceBufferSize);
        if (key == "log_level") return d.text(v, key, cfg.LogLevel);
        if (key == "log_format") return d.text(v, key, cfg.LogFormat);
        if (key == "insecure_skip_verify") return d.boolean(v, key, cfg.InsecureSkipVerify);
        if (key == "concurrency") return d.integer(v, key, cfg.Concurrency);
        if (key == "forwarders") return d.forwarders(v, cfg.Forwarders);
        return {};
    }));
    return cfg;
}

Result<ForwarderMap> decodeForwarderFile(std::string_view text) {
    auto doc = TRY(yaml::parseFirstDocument(text));
    Decoder d(*doc);
    ForwarderMap forwarders;
    TRY(d.record(doc->root(), "document", [&](std::string_view key, const Node& v) -> Status {
        if (key == "forwarders") return d.forwarders(v, forwarders);
        return {};
    }));
    return forwarders;
}

}  // namespace mlf
