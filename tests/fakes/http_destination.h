// An HTTP ingestion destination on 127.0.0.1 (plain, or HTTPS with a
// self-signed certificate) that answers every request (POST, PUT, GET,
// HEAD) with a fixed status and body and records what it received. It can also play a hostile peer, or
// hold requests to show how many arrive at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace httplib {
class Server;
}

namespace mlf::test {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;  // as sent by the client

    // The value of a header, or "<absent>".
    std::string header(const std::string& name) const;
};

// A self-signed certificate for 127.0.0.1, made with the openssl program.
struct SelfSignedCertificate {
    SelfSignedCertificate();
    TempDir dir;
    std::string cert;
    std::string key;
};

// How a hostile destination answers.
enum class Hostile {
    None,
    HugeBody,         // HugeBodyBytes of body, sent as fast as the client reads
    SlowDrip,         // the body one byte ("x") every 100 ms, without end
    EscapeSequences,  // EscapeBody: terminal controls and a forged report line
    EchoRequest,      // the request line, its headers ("Name: value" lines) and its body
};

inline constexpr size_t HugeBodyBytes = size_t{128} << 20;
extern const std::string EscapeBody;

struct DestinationBehaviour {
    int status = 200;
    std::string body;
    Hostile hostile = Hostile::None;
    // When more than 1: each request is held until this many are held at
    // once (then all of them are answered), or until holdAtMost has passed.
    size_t holdUntilConcurrent = 0;
    std::chrono::milliseconds holdAtMost{5000};
    // Header fields added to every answer, e.g. a Location.
    std::vector<std::pair<std::string, std::string>> headers{};
};

class HttpDestination {
public:
    // HTTPS when `certificate` is given.
    HttpDestination(int status, std::string body, const SelfSignedCertificate* certificate = nullptr);
    explicit HttpDestination(DestinationBehaviour behaviour, const SelfSignedCertificate* certificate = nullptr);
    ~HttpDestination();
    HttpDestination(const HttpDestination&) = delete;
    HttpDestination& operator=(const HttpDestination&) = delete;

    std::string url(const std::string& path = "/ingest") const;
    int port() const { return port_; }
    std::vector<ReceivedRequest> received() const;
    // The most requests that were being held at one time.
    size_t mostHeldAtOnce() const;

private:
    void hold();
    void answer(const ReceivedRequest& request, void* response);

    DestinationBehaviour behaviour_;
    std::string scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    bool stopping_ = false;
    size_t held_ = 0;
    size_t mostHeld_ = 0;
    bool released_ = false;
    std::vector<ReceivedRequest> received_;
};

}  // namespace mlf::test
