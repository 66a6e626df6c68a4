// An HTTP ingestion destination on 127.0.0.1 (plain, or HTTPS with a
// self-signed certificate) that answers every POST with a fixed status and
// body and records what it received.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

class HttpDestination {
public:
    // HTTPS when `certificate` is given.
    HttpDestination(int status, std::string body, const SelfSignedCertificate* certificate = nullptr);
    ~HttpDestination();
    HttpDestination(const HttpDestination&) = delete;
    HttpDestination& operator=(const HttpDestination&) = delete;

    std::string url(const std::string& path = "/ingest") const;
    int port() const { return port_; }
    std::vector<ReceivedRequest> received() const;

private:
    int status_;
    std::string body_;
    std::string scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<ReceivedRequest> received_;
};

}  // namespace mlf::test
