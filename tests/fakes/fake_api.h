// A stand-in for the local API of the collector releases that serve GraphQL:
// GET /health and POST /graphql on 127.0.0.1, configurable per test,
// recording every request. Tests that use port 8686 hold Port8686Lock for as
// long as the server lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace mlf::test {

// One component of the stand-in pipeline. A source reports `sent` as its
// sentEventsTotal and `bytes` as its receivedBytesTotal; a sink reports
// `received`, `sent` and `bytes` as receivedEventsTotal, sentEventsTotal and
// sentBytesTotal.
struct FakeComponent {
    std::string id;
    double received = 0;
    double sent = 0;
    double bytes = 0;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as received
    std::string body;
};

// Ways the stand-in misbehaves, as a hostile or broken peer would.
enum class Hostile {
    None,
    HugeBody,      // every GraphQL answer is 64 MiB long
    SlowDrip,      // every GraphQL answer comes one byte per 50 ms
    EndlessPages,  // every page says another follows
};

class FakeApi {
public:
    // Listens on 127.0.0.1:port (0: any free port). Throws when it cannot bind.
    explicit FakeApi(int port = 8686);
    ~FakeApi();
    FakeApi(const FakeApi&) = delete;
    FakeApi& operator=(const FakeApi&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // The status of GET /health (200 unless set).
    void setHealthStatus(int status);

    // Every GraphQL request is answered with this status and body.
    void setGraphQLAnswer(int status, std::string body);

    // GraphQL requests are answered from these components, as the collector
    // does: a connection without `first` gives at most 10 nodes, `first: N`
    // at most N, never more than pageLimit; `after: "<cursor>"` continues
    // after a node; pageInfo reports hasNextPage and endCursor. Replaces a
    // fixed answer.
    void setComponents(std::vector<FakeComponent> sources, std::vector<FakeComponent> sinks, int pageLimit = 1000);

    // Component ids of the transforms connection (answered in one page).
    void setTransforms(std::vector<std::string> ids);

    // How the component list follows a generated document on disk.
    enum class FileMode {
        Follow,  // the document as it is now
        Lag,     // the document as it was `lag` ago: a change shows only after that long
        Ignore,  // the document as it was when componentsFromFile was called
    };
    // From now on GraphQL requests are answered, as setComponents does, with
    // the sources, transforms and sinks of the document at `path`.
    void componentsFromFile(std::string path, FileMode mode, std::chrono::milliseconds lag = {});

    // The version text of `meta { versionString }`.
    void setVersion(std::string version);
    // The version question is answered with this status and body instead.
    void setVersionAnswer(int status, std::string body);

    // Every GraphQL answer is delayed this long (ended early when the server
    // stops).
    void setGraphQLDelay(std::chrono::milliseconds delay);

    void setHostile(Hostile mode);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;

private:
    struct Answer {
        int status;
        std::string body;
    };
    Answer answerGraphQL(const std::string& body) const;
    // Sets the components from the document as the file mode asks.
    void refreshFromFile() const;
    // Waits, ended early when the server stops; false once it stops.
    bool pause(std::chrono::milliseconds span) const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable stopped_;
    bool stopping_ = false;
    int healthStatus_ = 200;
    bool fixedAnswer_ = true;
    Answer answer_{200, R"({"data":{"sources":{"nodes":[]},"sinks":{"nodes":[]}}})"};
    mutable std::vector<FakeComponent> sources_;
    mutable std::vector<FakeComponent> sinks_;
    mutable std::vector<std::string> transforms_;
    std::string documentPath_;  // empty unless componentsFromFile was called
    FileMode fileMode_ = FileMode::Follow;
    std::chrono::milliseconds lag_{0};
    // Each text of the document seen, with when it was first seen.
    mutable std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> seen_;
    std::string version_ = "0.54.0 (x86_64-unknown-linux-gnu)";
    std::optional<Answer> versionAnswer_;
    Hostile hostile_ = Hostile::None;
    mutable size_t endlessPage_ = 0;
    int pageLimit_ = 1000;
    std::chrono::milliseconds delay_{0};
    std::vector<RecordedRequest> requests_;
};

}  // namespace mlf::test
