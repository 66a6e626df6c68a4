// Configurations built in code, and the check that every generated document
// reads back, through the collector's interpolation and an independent YAML
// reader, as a tree that the collector's schema accepts.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/models.h"
#include "readers.h"
#include "schema_checker.h"
#include "util/version_number.h"
#include "vector/release.h"
#include "version.h"

namespace mlf::test {

// A generator test starts without MORVANE_CONFIG and with the version "dev";
// both are put back after it.
class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("MORVANE_CONFIG", std::nullopt);
        savedVersion = AgentVersion;
        AgentVersion = "dev";
    }
    void TearDown() override { AgentVersion = savedVersion; }

    EnvGuard env;
    std::string savedVersion;
};

inline Forwarder fileForwarder(const std::string& path, const std::string& url) {
    Forwarder f;
    f.input.type = "file";
    f.input.path = path;
    f.output = httpOutput(url);
    return f;
}

inline Forwarder syslogForwarder(const std::string& mode, const std::string& address, const std::string& url) {
    Forwarder f;
    f.input.type = "syslog";
    f.input.mode = mode;
    f.input.address = address;
    f.output = httpOutput(url);
    return f;
}

inline Forwarder journaldForwarder(const std::string& url) {
    Forwarder f;
    f.input.type = "journald";
    f.output = httpOutput(url);
    return f;
}

inline Forwarder withS3(Forwarder f, const std::string& bucket, const std::string& region,
                        const std::string& keyPrefix = {}) {
    f.output = s3Output(bucket, region, keyPrefix);
    return f;
}

// The output of a forwarder that must be of that kind.
inline HttpOutput& httpOf(Forwarder& f) { return std::get<HttpOutput>(f.output.destination); }

inline Forwarder withAuth(Forwarder f, const std::string& type, const std::string& token) {
    httpOf(f).auth = SourceAuthConfig{type, token};
    return f;
}

inline Forwarder withToken(Forwarder f, const std::string& token) { return withAuth(std::move(f), "bearer", token); }

inline Forwarder withBufferSize(Forwarder f, const std::string& size) {
    f.output.bufferSize = size;
    return f;
}

// A configuration as validation leaves it: defaults filled in.
inline Config configWith(const std::vector<std::pair<std::string, Forwarder>>& forwarders) {
    Config cfg;
    cfg.defaultSourceBufferSize = "3GB";
    cfg.logLevel = "info";
    cfg.logFormat = "text";
    cfg.concurrency = 10;
    for (const auto& [name, fwd] : forwarders) cfg.forwarders[name] = fwd;
    return cfg;
}

// Reads many documents with PyYAML in one run; each comes back as JSON.
inline std::vector<nlohmann::json> readAllWithPython(const std::vector<std::string>& docs) {
    static const std::string script = R"(
import json, sys, yaml
docs = json.loads(sys.stdin.buffer.read().decode("utf-8"))
out = [yaml.safe_load(d) for d in docs]
sys.stdout.write(json.dumps(out, ensure_ascii=True, default=lambda o: {"__python__": repr(o)}))
)";
    RunOptions options;
    options.stdinText = nlohmann::json(docs).dump();
    RunResult result = run({"python3", "-c", script}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (result.exitCode != 0) return std::vector<nlohmann::json>(docs.size());
    return nlohmann::json::parse(result.out).get<std::vector<nlohmann::json>>();
}

// The release the tests write documents for unless they say otherwise.
inline constexpr VersionNumber DefaultRelease = vector::NewestSupported;

// The option references a document written for `release` must satisfy: the
// releases before 0.55 are checked against 0.54's, the later ones against
// 0.57's and the development head's.
inline std::vector<const SchemaChecker*> checkersFor(VersionNumber release) {
    static const SchemaChecker v054("0.54"), v057("0.57"), v058("0.58-dev");
    if (release < VersionNumber{0, 55}) return {&v054};
    return {&v057, &v058};
}

// Reads documents that have been through the collector's interpolation with
// PyYAML and checks each against the references of the release it was
// written for. No key may be one that the collector accepts and ignores.
// Returns the parsed trees.
inline std::vector<nlohmann::json> checkInterpolated(const std::vector<std::string>& docs,
                                                     VersionNumber release = DefaultRelease) {
    std::vector<nlohmann::json> trees = readAllWithPython(docs);
    for (size_t i = 0; i < trees.size(); ++i) {
        for (const SchemaChecker* checker : checkersFor(release)) {
            const SchemaReport report = checker->check(trees[i]);
            EXPECT_TRUE(report.errors.empty()) << "against " << checker->release() << ": "
                                               << ::testing::PrintToString(report.errors) << "\n--- document ---\n"
                                               << docs[i];
            EXPECT_TRUE(report.ignoredKeys.empty())
                << checker->release() << " would ignore " << ::testing::PrintToString(report.ignoredKeys) << "\n"
                << docs[i];
        }
    }
    return trees;
}

// Interpolates with the current environment, then checkInterpolated.
inline std::string interpolated(const std::string& doc) {
    auto text = interpolateLikeCollector(doc);
    EXPECT_TRUE(text.has_value()) << "a reference names an unset variable:\n" << doc;
    return text.value_or("");
}

inline std::vector<nlohmann::json> checkDocuments(const std::vector<std::string>& docs,
                                                  VersionNumber release = DefaultRelease) {
    std::vector<std::string> texts;
    for (const auto& doc : docs) texts.push_back(interpolated(doc));
    return checkInterpolated(texts, release);
}

}  // namespace mlf::test
