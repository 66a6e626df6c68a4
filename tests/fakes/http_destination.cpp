#include "fakes/http_destination.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace mlf::test {

std::string ReceivedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
}

SelfSignedCertificate::SelfSignedCertificate() : cert(dir.sub("cert.pem")), key(dir.sub("key.pem")) {
    auto r = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"});
    if (r.exitCode != 0) throw std::runtime_error("openssl failed to make a certificate: " + r.err);
}

HttpDestination::HttpDestination(int status, std::string body, const SelfSignedCertificate* certificate)
    : status_(status), body_(std::move(body)) {
    if (certificate != nullptr) {
        server_ = std::make_unique<httplib::SSLServer>(certificate->cert.c_str(), certificate->key.c_str());
        scheme_ = "https";
    } else {
        server_ = std::make_unique<httplib::Server>();
        scheme_ = "http";
    }
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        ReceivedRequest r{req.method, req.path, req.body, {}};
        for (const auto& [name, value] : req.headers) {
            // The server's own notes about the connection are no headers.
            if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) r.headers.emplace(name, value);
        }
        received_.push_back(std::move(r));
        res.status = status_;
        if (!body_.empty()) res.set_content(body_, "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the destination could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that has started.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HttpDestination::~HttpDestination() {
    server_->stop();
    thread_.join();
}

std::string HttpDestination::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> HttpDestination::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

}  // namespace mlf::test
