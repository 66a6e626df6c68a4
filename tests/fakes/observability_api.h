// The stand-in for the local API of the collector releases that serve gRPC:
// observability_api.py (a real gRPC server behind a front that also answers
// GET /health), run with /usr/bin/python3 and ended by its pid. What it
// answers is set per case with a scenario (see the script). Tests that use
// port 8686 hold Port8686Lock for as long as it lives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background.h"
#include "support/process.h"

namespace mlf::test {

// One component of a GetComponents answer; counters left empty are not sent,
// and no metrics message is sent at all when withMetrics is false.
struct GrpcComponent {
    std::string id;
    std::string type;  // "SOURCE", "TRANSFORM", "SINK" or "UNSPECIFIED"
    std::optional<int64_t> receivedBytes{}, receivedEvents{}, sentBytes{}, sentEvents{};
    bool withMetrics = true;
};

// The scenario entry of a GetComponents answer with these components.
nlohmann::json componentsAnswer(const std::vector<GrpcComponent>& components);

// The scenario entry of a GetMeta answer.
nlohmann::json metaAnswer(const std::string& version);

// The bytes of a message of observability.proto given in protobuf text form,
// encoded by protoc.
std::string encodeMessage(const std::string& type, const std::string& text);

class ObservabilityApi {
public:
    // Listens on 127.0.0.1:port (0: any free port); throws when it does not
    // come up within 20 seconds.
    explicit ObservabilityApi(int port = 8686);
    ~ObservabilityApi() = default;
    ObservabilityApi(const ObservabilityApi&) = delete;
    ObservabilityApi& operator=(const ObservabilityApi&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Replaces what the stand-in answers from the next request on.
    void setScenario(const nlohmann::json& scenario);

    // The calls received so far: {"method", "request_hex", "metadata"}, and
    // {"http1": request line} for plain HTTP requests.
    std::vector<nlohmann::json> calls() const;

private:
    TempDir dir_;
    std::optional<BackgroundProcess> process_;
    int port_ = 0;
};

}  // namespace mlf::test
