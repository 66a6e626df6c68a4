// A configuration directory built from arbitrary bytes, loaded, validated and
// turned into the collector document: whatever loads either fails to
// generate with a message, or generates a document that reads back with
// exactly the expected top-level keys, one source and one sink per
// forwarder, and every configured value unchanged (no value adds a key).
// Each file is also read entry by entry and compared with its whole tree.
// Input: the main file, then the line MARKER below, then a forwarder file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "common.h"
#include "config/defaults.h"
#include "config/generator/generator.h"
#include "config/journal_names.h"
#include "config/loader.h"
#include "config/product.h"
#include "config/validate.h"
#include "config/yaml_doc.h"
#include "types/auth.h"
#include "util/bytesize.h"
#include "util/overloaded.h"

namespace {

using mlf::fuzz::doubledDollars;
using mlf::fuzz::show;
namespace yaml = mlf::yaml;
using Kind = yaml::Node::Kind;

// The input is split at the first occurrence of this line. A later occurrence stays inside the
// forwarder text.
constexpr std::string_view Marker = "#### forwarders.d/fuzz.yaml ####\n";

// Set once by LLVMFuzzerInitialize and reused by every run, each of which rewrites the same files
// in it.
std::string configDir;

void writeFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_EXPECT(fd >= 0, "cannot write {}", path);
    // write may take only part of the text, so the loop continues from where it stopped. A return
    // of 0 or -1 aborts the run.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        FUZZ_EXPECT(n > 0, "cannot write {}", path);
        text.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
}

// Registered with atexit. Files are removed before their directories because rmdir needs them
// empty.
void removeDir() {
    ::unlink((configDir + "/forwarders.d/fuzz.yaml").c_str());
    ::rmdir((configDir + "/forwarders.d").c_str());
    ::unlink((configDir + "/morvane.conf").c_str());
    ::rmdir(configDir.c_str());
}

// Lookups over the generated document. Every failed check prints doc in full, so the crash shows
// what was generated. doc is held by reference, so a Checker must not outlive that string.
struct Checker {
    const std::string& doc;

    const yaml::Node& at(const yaml::Node& map, std::string_view key, const std::string& where) const {
        FUZZ_EXPECT(map.kind == Kind::Mapping, "{} is not a mapping in:\n{}", where, doc);
        for (const auto& [k, v] : map.entries) {
            // The first entry with the key wins. Later duplicates are not looked at.
            if (k->value == key) return *v;
        }
        FUZZ_EXPECT(false, "{} has no key {} in:\n{}", where, key, doc);
        // Never reached, because the expectation above aborts. It only lets the function end
        // without returning a reference.
        std::abort();
    }

    bool has(const yaml::Node& map, std::string_view key) const {
        for (const auto& [k, v] : map.entries) {
            if (k->value == key) return true;
        }
        return false;
    }

    std::vector<std::string> keys(const yaml::Node& map, const std::string& where) const {
        FUZZ_EXPECT(map.kind == Kind::Mapping, "{} is not a mapping in:\n{}", where, doc);
        std::vector<std::string> out;
        for (const auto& [k, v] : map.entries) out.emplace_back(k->value);
        return out;
    }

    // A configured text, written with every '$' doubled.
    void text(const yaml::Node& node, std::string_view configured, const std::string& where) const {
        FUZZ_EXPECT(node.kind == Kind::Scalar && node.value == doubledDollars(configured),
                    "{}: configured \"{}\", written \"{}\" in:\n{}", where, show(configured), show(node.value), doc);
        // For a node tagged "?", the written text must not match any YAML 1.1 or 1.2 core
        // resolver. A configured yes or 0x10 so written fails here.
        if (node.tag == "?") {
            FUZZ_EXPECT(!mlf::fuzz::plainReadsAsOtherType(node.value), "{}: \"{}\" written plain reads as another type",
                        where, show(configured));
        }
    }

    void texts(const yaml::Node& node, const std::vector<std::string>& configured, const std::string& where) const {
        FUZZ_EXPECT(node.kind == Kind::Sequence && node.items.size() == configured.size(),
                    "{}: expected a list of {} in:\n{}", where, configured.size(), doc);
        // Items are compared in order, so a reordered list fails just as a changed one does.
        for (size_t i = 0; i < configured.size(); ++i) text(*node.items[i], configured[i], where);
    }

    void word(const yaml::Node& node, std::string_view want, const std::string& where) const {
        FUZZ_EXPECT(node.kind == Kind::Scalar && node.value == want, "{}: expected {}, written \"{}\" in:\n{}", where,
                    want, show(node.value), doc);
    }
};

void checkDocument(const mlf::Config& cfg, const std::string& doc) {
    auto parsed = yaml::parseFirstDocument(doc);
    FUZZ_EXPECT(parsed.has_value(), "the generated document does not read back: {}\n{}", parsed.error().message(), doc);
    const yaml::Node& root = (*parsed)->root();
    const Checker c{doc};

    bool anyTransform = false;
    std::set<std::string> sourceIds, sinkIds, transformIds;
    for (const auto& [name, fwd] : cfg.forwarders) {
        // A forwarder gets a transform only when it reads a file in syslog format parsed as json.
        // The ids gathered here are exactly those the document must hold.
        const bool transform = fwd->input.type == "file" && fwd->input.format == "syslog" && fwd->input.parse == "json";
        anyTransform = anyTransform || transform;
        sourceIds.insert(name);
        sinkIds.insert(std::string(mlf::product::SinkPrefix) + name);
        if (transform) transformIds.insert(std::string(mlf::product::SyslogTransformPrefix) + name);
    }
    // The metrics endpoint's components, unless the main file turns it off.
    if (mlf::metricsAddressOf(cfg) != mlf::product::MetricsOff) {
        sourceIds.insert(std::string(mlf::product::InternalMetricsSource));
        sourceIds.insert(std::string(mlf::product::BuildMetricsSource));
        sinkIds.insert(std::string(mlf::product::MetricsExporterSink));
    }
    // Compared as an ordered vector, so the keys must appear in this exact order. transforms sits
    // between sources and sinks only when some forwarder needs one.
    std::vector<std::string> top{"data_dir", "api", "sources"};
    if (anyTransform) top.push_back("transforms");
    top.push_back("sinks");
    FUZZ_EXPECT(c.keys(root, "the root") == top, "unexpected top-level keys in:\n{}", doc);
    c.text(c.at(root, "data_dir", "the root"), mlf::product::dataDir(), "data_dir");

    auto keySet = [&](const yaml::Node& map, const std::string& where) {
        auto k = c.keys(map, where);
        return std::set<std::string>(k.begin(), k.end());
    };
    const yaml::Node& sources = c.at(root, "sources", "the root");
    const yaml::Node& sinks = c.at(root, "sinks", "the root");
    // Set equality catches missing or extra ids. The size check catches an id written twice, which
    // the set would merge.
    FUZZ_EXPECT(keySet(sources, "sources") == sourceIds && c.keys(sources, "sources").size() == sourceIds.size(),
                "sources are not one per forwarder in:\n{}", doc);
    FUZZ_EXPECT(keySet(sinks, "sinks") == sinkIds && c.keys(sinks, "sinks").size() == sinkIds.size(),
                "sinks are not one per forwarder in:\n{}", doc);
    if (anyTransform) {
        FUZZ_EXPECT(keySet(c.at(root, "transforms", "the root"), "transforms") == transformIds,
                    "transforms are not one per parsed forwarder in:\n{}", doc);
    }

    for (const auto& [name, entry] : cfg.forwarders) {
        const mlf::Forwarder& f = *entry;
        const std::string where = "forwarder " + name;
        const yaml::Node& source = c.at(sources, name, "sources");
        // Each input type writes its own fields. Any type other than file and journald is checked
        // by its mode and address.
        if (f.input.type == "file") {
            c.word(c.at(source, "type", where), "file", where + " source type");
            c.texts(c.at(source, "include", where), {f.input.path}, where + " include");
            // When nothing is configured, an optional section must be absent rather than empty.
            if (f.input.excludes.empty()) {
                FUZZ_EXPECT(!c.has(source, "exclude"), "{}: exclude written without excludes", where);
            } else {
                c.texts(c.at(source, "exclude", where), f.input.excludes, where + " exclude");
            }
            c.text(c.at(source, "read_from", where), mlf::readFromOf(f.input), where + " read_from");
            if (f.input.multiline) {
                const yaml::Node& joined = c.at(source, "multiline", where);
                c.text(c.at(joined, "start_pattern", where), f.input.multiline->startPattern, where + " start_pattern");
                c.text(c.at(joined, "condition_pattern", where), f.input.multiline->conditionPattern,
                       where + " condition_pattern");
                c.word(c.at(joined, "mode", where), f.input.multiline->mode, where + " multiline mode");
            } else {
                FUZZ_EXPECT(!c.has(source, "multiline"), "{}: multiline written without it", where);
            }
        } else if (f.input.type == "journald") {
            c.word(c.at(source, "type", where), "journald", where + " source type");
            c.word(c.at(source, "current_boot_only", where), "true", where + " current_boot_only");
            // since_now is the reverse of reading from the beginning, so any other readFrom value,
            // the empty one included, must be written as true.
            c.word(c.at(source, "since_now", where), f.input.readFrom == "beginning" ? "false" : "true",
                   where + " since_now");
            std::vector<std::string> units;
            // Units are compared in the form fullUnitName gives them, in configured order.
            for (const std::string& unit : f.input.units) units.push_back(mlf::fullUnitName(unit));
            if (units.empty()) {
                FUZZ_EXPECT(!c.has(source, "include_units"), "{}: include_units written without units", where);
            } else {
                c.texts(c.at(source, "include_units", where), units, where + " include_units");
            }
            if (f.input.journalDirectory.empty()) {
                FUZZ_EXPECT(!c.has(source, "journal_directory"), "{}: journal_directory written without it", where);
            } else {
                c.text(c.at(source, "journal_directory", where), f.input.journalDirectory,
                       where + " journal_directory");
            }
        } else {
            c.text(c.at(source, "mode", where), f.input.mode, where + " mode");
            c.text(c.at(source, "address", where), f.input.address, where + " address");
        }

        // Taken from the id set rather than recomputed. The sink must read from the transform
        // exactly when one was expected, and otherwise straight from the source.
        const bool transform = transformIds.contains(std::string(mlf::product::SyslogTransformPrefix) + name);
        const std::string input = transform ? std::string(mlf::product::SyslogTransformPrefix) + name : name;
        const yaml::Node& sink = c.at(sinks, std::string(mlf::product::SinkPrefix) + name, "sinks");
        c.texts(c.at(sink, "inputs", where), {input}, where + " sink inputs");

        // A forwarder without its own buffer size falls back to the configured default. max_size
        // must be the exact decimal byte count, so a size that parses to 1024 must be written as
        // 1024.
        const std::string& size = f.output.bufferSize.empty() ? cfg.defaultSourceBufferSize : f.output.bufferSize;
        auto bytes = mlf::parseByteSize(size);
        // A size that loaded and generated but does not parse here counts as a failure, not a
        // skipped case.
        FUZZ_EXPECT(bytes.has_value(), "{}: generated with an unreadable buffer size \"{}\"", where, show(size));
        c.word(c.at(c.at(sink, "buffer", where), "max_size", where + " buffer"), std::to_string(*bytes),
               where + " buffer size");

        // Each kind of output is checked by its own branch: a new kind does
        // not compile until it has one.
        std::visit(mlf::Overloaded{
                       [&](const mlf::S3Output& s3) {
                           c.word(c.at(sink, "type", where), "aws_s3", where + " sink type");
                           c.text(c.at(sink, "bucket", where), s3.bucket, where + " bucket");
                           c.text(c.at(sink, "region", where), s3.region, where + " region");
                           c.text(c.at(sink, "key_prefix", where), mlf::product::s3KeyPrefix(name, s3.keyPrefix),
                                  where + " key_prefix");
                       },
                       [&](const mlf::HttpOutput& http) {
                           c.word(c.at(sink, "type", where), "http", where + " sink type");
                           c.text(c.at(sink, "uri", where), http.url, where + " uri");
                           c.word(c.at(c.at(sink, "request", where), "concurrency", where + " request"),
                                  std::to_string(cfg.concurrency), where + " concurrency");
                           // The tls section is written exactly when insecureSkipVerify is set,
                           // and is absent otherwise.
                           FUZZ_EXPECT(c.has(sink, "tls") == cfg.insecureSkipVerify,
                                       "{}: tls section does not follow the setting", where);
                           FUZZ_EXPECT(c.has(sink, "auth") == http.auth.has_value(),
                                       "{}: auth section without auth, or lost", where);
                           if (!http.auth) return;
                           const std::string& token = http.auth->token;
                           // A token that reached a generated document must resolve.
                           auto resolved = mlf::resolveEnvRef(token);
                           FUZZ_EXPECT(resolved.has_value(), "{}: generated with an unresolvable token", where);
                           const yaml::Node& written = c.at(c.at(sink, "auth", where), "token", where + " auth");
                           // A reference stays a reference (the collector fills it in), quoted so
                           // that nothing can be read into it; any other token is its value.
                           const bool reference =
                               written.tag == "!" && written.value == token && token.starts_with("${");
                           if (!reference) c.text(written, *resolved, where + " token");
                       },
                   },
                   f.output.destination);
    }
}

}  // namespace

// Runs once before any input. Every run then writes into this one directory, which is exported as
// MORVANE_CONFIG and removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("MLF_FUZZ_TMP");
    // MLF_FUZZ_TMP chooses where the directory goes. mkdtemp replaces the X's in place, which is
    // why pattern then holds the path.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/mlf-fuzz-config-XXXXXX";
    FUZZ_EXPECT(::mkdtemp(pattern.data()) != nullptr, "cannot create a directory from {}", pattern);
    configDir = pattern;
    FUZZ_EXPECT(::mkdir((configDir + "/forwarders.d").c_str(), 0700) == 0, "cannot create forwarders.d");
    std::atexit(removeDir);
    setenv("MORVANE_CONFIG", configDir.c_str(), 1);
    // The variables the seeds refer to: a token that can stay a reference in
    // the document, and one that cannot.
    setenv("MLF_FUZZ_TOKEN", "abc123", 1);
    // The value holds '$', ": ", braces and " #". Its checks go through text(), which expects
    // every '$' doubled.
    setenv("MLF_FUZZ_ODD", "va$lue: {x} # y", 1);
    return 0;
}

// A node as one line of text, following aliases; false once `budget` bytes
// are written (aliases may expand a small document a great deal).
bool render(const yaml::Node& n, std::string& out, size_t budget) {
    // The budget is checked before each node, so the text can exceed it by one node's own line
    // before false comes back.
    if (out.size() > budget) return false;
    // Each node is written as kind@line:column<tag>value followed by its children in parentheses.
    // Two renderings are equal only when shape, positions, tags and values all agree.
    out += std::to_string(static_cast<int>(n.kind)) + "@" + std::to_string(n.line) + ":" + std::to_string(n.column);
    out += "<" + std::string(n.tag) + ">" + std::string(n.value) + "(";
    for (const yaml::Node* item : n.items) {
        if (!render(*item, out, budget)) return false;
    }
    for (const auto& [k, v] : n.entries) {
        if (!render(*k, out, budget) || !render(*v, out, budget)) return false;
    }
    out += ")";
    return true;
}

// Writes down each entry as it is handed over, while its nodes are valid.
struct EntryLog final : yaml::EntryReader {
    std::vector<std::string> entries;
    // Goes false once any entry runs over the budget. Later entries are still recorded, but the
    // comparison is then skipped.
    bool complete = true;
    int streamedLine = 0, streamedColumn = 0;  // where the streamed mapping starts
    mlf::Status note(const yaml::Node& k, const yaml::Node& v) {
        std::string line;
        // Each entry gets 1 << 20 bytes, the same budget checkStreamedReading gives the whole
        // tree's entries.
        complete = complete && render(k, line, 1 << 20) && render(v, line, 1 << 20);
        entries.push_back(std::move(line));
        return {};
    }
    mlf::Status entry(const yaml::Node& k, const yaml::Node& v, size_t) override { return note(k, v); }
    mlf::Status streamStart(const yaml::Node&, const yaml::Node& mapping, size_t) override {
        // The position is kept so that the whole tree's streamed forwarders value can be told
        // apart from another key of that name.
        streamedLine = mapping.line;
        streamedColumn = mapping.column;
        return {};
    }
    mlf::Status streamEntry(const yaml::Node& k, const yaml::Node& v, size_t) override { return note(k, v); }
};

// Reading a text entry by entry hands over exactly what the whole tree
// holds: the same failure, or the same entries (the streamed mapping's
// entries in place of its own).
void checkStreamedReading(std::string_view text) {
    EntryLog log;
    auto streamed = yaml::readFirstDocument(text, "forwarders", log);
    auto whole = yaml::parseFirstDocument(text);
    FUZZ_EXPECT(streamed.has_value() == whole.has_value(), "streamed and whole reading disagree on success");
    if (!whole) {
        FUZZ_EXPECT(streamed.error().message() == whole.error().message(), "streamed failure \"{}\", whole \"{}\"",
                    show(streamed.error().message()), show(whole.error().message()));
        return;
    }
    // Skipped when a rendering ran over the budget or no entry was handed over.
    if (!log.complete || log.entries.empty()) return;
    std::vector<std::string> expected;
    for (const auto& [k, v] : (*whole)->root().entries) {
        // A root key counts as streamed only if it is the scalar forwarders and its value is a
        // mapping at the exact position streamStart reported. Its inner entries then take its
        // place in the expected order.
        const bool streamedKey = k->kind == Kind::Scalar && k->value == "forwarders" && v->kind == Kind::Mapping &&
                                 v->line == log.streamedLine && v->column == log.streamedColumn;
        for (const auto& [ik, iv] :
             streamedKey ? v->entries : std::span<const std::pair<const yaml::Node*, const yaml::Node*>>{}) {
            std::string line;
            // Gives up without failing when the whole tree's rendering runs over the budget.
            if (!render(*ik, line, 1 << 20) || !render(*iv, line, 1 << 20)) return;
            expected.push_back(std::move(line));
        }
        if (streamedKey) continue;
        std::string line;
        if (!render(*k, line, 1 << 20) || !render(*v, line, 1 << 20)) return;
        expected.push_back(std::move(line));
    }
    FUZZ_EXPECT(log.entries == expected, "streamed entries differ from the whole tree's ({} against {})",
                log.entries.size(), expected.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = mlf::fuzz::asText(data, size);
    // With no marker, main is the whole input.
    const size_t split = input.find(Marker);
    const std::string_view main = input.substr(0, split);
    const std::string_view forwarders =
        split == std::string_view::npos ? std::string_view() : input.substr(split + Marker.size());
    // Both texts are checked before the loader sees them, including the empty forwarder text when
    // there is no marker.
    checkStreamedReading(main);
    checkStreamedReading(forwarders);
    writeFile(configDir + "/morvane.conf", main);
    const std::string forwarderFile = configDir + "/forwarders.d/fuzz.yaml";
    // The previous run's forwarder file is removed, so a run without the marker loads none.
    if (split == std::string_view::npos) {
        ::unlink(forwarderFile.c_str());
    } else {
        writeFile(forwarderFile, forwarders);
    }

    auto cfg = mlf::load(configDir);
    if (!cfg) {
        // Any input may fail to load, but it has to say why.
        FUZZ_EXPECT(!cfg.error().message().empty(), "loading failed without a message");
        return 0;
    }
    // checkDocument dereferences every forwarder, so each one that loaded must hold a value.
    for (const auto& [name, fwd] : cfg->forwarders) FUZZ_EXPECT(fwd.has_value(), "forwarder {} loaded empty", name);
    // Both forms of the document: for releases before 0.55 and after.
    const mlf::VersionNumber release = size % 2 == 0 ? mlf::VersionNumber{0, 54} : mlf::VersionNumber{0, 57};
    auto doc = mlf::generateVectorConfig(*cfg, {.release = release});
    if (!doc) {
        FUZZ_EXPECT(!doc.error().message().empty(), "generation failed without a message");
        return 0;
    }
    // Reached only when loading and generation have both succeeded.
    checkDocument(*cfg, *doc);
    return 0;
}
