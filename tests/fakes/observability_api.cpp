/*
 * Runs the Python gRPC server script for tests and builds the JSON scenario entries it answers
 * with. The constructor writes an empty scenario first, starts the script with paths inside its
 * own TempDir, and waits until the script writes the port it bound into the ready file.
 * setScenario and calls() work through that same directory while the script runs: scenario.json is
 * what it answers from, and calls.log holds one JSON object per line for each call it received.
 * encodeMessage is separate from the server and runs protoc to turn protobuf text into wire bytes.
 */
#include "fakes/observability_api.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mlf::test {
namespace {

using json = nlohmann::json;

// Both paths are fixed once, at static initialisation, from MLF_SOURCE_DIR; encodeMessage also
// uses the schema's directory as protoc's include path.
const std::string Script = std::string(MLF_SOURCE_DIR) + "/tests/fakes/observability_api.py";
const std::string Proto = std::string(MLF_SOURCE_DIR) + "/tests/fakes/observability.proto";

}  // namespace

// Builds one item per component, in order; the type gets the COMPONENT_TYPE_ prefix, so "SINK"
// becomes "COMPONENT_TYPE_SINK". With withMetrics true and every counter empty, an empty metrics
// object is still sent, which is not the same as leaving metrics out.
json componentsAnswer(const std::vector<GrpcComponent>& components) {
    json list = json::array();
    for (const GrpcComponent& c : components) {
        json item{{"componentId", c.id}, {"componentType", "COMPONENT_TYPE_" + c.type}};
        if (c.withMetrics) {
            json metrics = json::object();
            if (c.receivedBytes) metrics["receivedBytesTotal"] = *c.receivedBytes;
            if (c.receivedEvents) metrics["receivedEventsTotal"] = *c.receivedEvents;
            if (c.sentBytes) metrics["sentBytesTotal"] = *c.sentBytes;
            if (c.sentEvents) metrics["sentEventsTotal"] = *c.sentEvents;
            item["metrics"] = metrics;
        }
        list.push_back(item);
    }
    // The {type, message} pair is the same outer shape metaAnswer produces, with the components
    // list as the message's only field.
    return json{{"type", "GetComponentsResponse"}, {"message", json{{"components", list}}}};
}

json metaAnswer(const std::string& version) {
    // Only the version varies; the hostname is always the fixed text given here.
    return json{{"type", "GetMetaResponse"}, {"message", json{{"version", version}, {"hostname", "stand-in"}}}};
}

// Feeds the text on protoc's standard input and takes its standard output as the encoded bytes;
// the type name is looked up in the vector.observability.v1 package. A non-zero exit throws with
// protoc's error output as the reason.
std::string encodeMessage(const std::string& type, const std::string& text) {
    RunOptions options;
    options.stdinText = text;
    RunResult r = run({"protoc", "-I", std::filesystem::path(Proto).parent_path().string(),
                       "--encode=vector.observability.v1." + type, Proto},
                      options);
    if (r.exitCode != 0) throw std::runtime_error("protoc --encode failed: " + r.err);
    return r.out;
}

ObservabilityApi::ObservabilityApi(int port) {
    const std::string ready = dir_.sub("ready");
    // Written before the process starts, so the script finds a scenario file from its very first
    // request.
    setScenario(json::object());
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     Script,
                                     "--port",
                                     std::to_string(port),
                                     "--proto",
                                     Proto,
                                     "--scenario",
                                     dir_.sub("scenario.json"),
                                     "--log",
                                     dir_.sub("calls.log"),
                                     "--ready",
                                     ready};
    process_.emplace(argv, dir_.sub("output.log"));
    // Blocks until the script writes the ready file; its content is the port actually bound, which
    // is how a request for port 0 learns the real port.
    auto written = process_->waitForFile(ready);
    if (!written) throw std::runtime_error("the gRPC stand-in did not come up: " + process_->error());
    // std::stoi throws if the ready file does not begin with a number.
    port_ = std::stoi(*written);
}

void ObservabilityApi::setScenario(const json& scenario) {
    // Whole or not at all: the stand-in reads the file at every request.
    const std::string path = dir_.sub("scenario.json");
    dir_.write("scenario.json.tmp", scenario.dump());
    // The whole-or-nothing replace comes from writing under a .tmp name and then renaming it over
    // the target within the same directory.
    std::filesystem::rename(path + ".tmp", path);
}

std::vector<json> ObservabilityApi::calls() const {
    std::vector<json> out;
    // Before the first call the log may not exist yet; that reads as no calls, not as an error.
    // Each line must be valid JSON, or json::parse throws.
    std::istringstream lines(std::filesystem::exists(dir_.sub("calls.log")) ? readFile(dir_.sub("calls.log")) : "");
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
}

}  // namespace mlf::test
