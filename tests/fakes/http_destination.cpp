/*
 * Runs an httplib server on a loopback port on its own thread, recording each request and
 * answering it as a DestinationBehaviour says. One handler, registered for POST, PUT and GET,
 * records the request under mu_, passes it through hold(), which can make requests wait for one
 * another, and then through answer(), which builds the response. The handler threads, hold(), the
 * SlowDrip provider and the destructor share mu_ and changed_; the destructor's stopping_ flag
 * wakes every wait so the server can stop.
 */
#include "fakes/http_destination.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace mlf::test {

const std::string EscapeBody =
    "denied\x1b[2J\x1b[H\r\n    Success\n\x1b[31mred\x1b[0m\x07\x7f\xc2\x9b"
    "2K\xff";

// Finds the first value stored under exactly this name. A missing header gives the marker text, so
// it cannot be mistaken for a present but empty value.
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
    : HttpDestination(DestinationBehaviour{status, std::move(body)}, certificate) {}

HttpDestination::HttpDestination(DestinationBehaviour behaviour, const SelfSignedCertificate* certificate)
    : behaviour_(std::move(behaviour)) {
    if (certificate != nullptr) {
        server_ = std::make_unique<httplib::SSLServer>(certificate->cert.c_str(), certificate->key.c_str());
        scheme_ = "https";
    } else {
        server_ = std::make_unique<httplib::Server>();
        scheme_ = "http";
    }
    // e.g. holdUntilConcurrent 10 gives max(8, 14) = 14 threads, leaving four free beyond the held
    // requests; below 2 nothing is held, and the default task queue is kept.
    if (behaviour_.holdUntilConcurrent > 1) {
        // Every held request occupies one of the server's threads.
        const size_t threads = std::max<size_t>(8, behaviour_.holdUntilConcurrent + 4);
        server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    }
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // The request is copied out first, so the recorded copy is what hold and answer see, and
        // mu_ is held only for the push.
        ReceivedRequest r{req.method, req.path, req.body, {}};
        for (const auto& [name, value] : req.headers) {
            // The server's own notes about the connection are no headers.
            if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) r.headers.emplace(name, value);
        }
        {
            std::lock_guard lock(mu_);
            received_.push_back(r);
        }
        hold();
        answer(r, &res);
    };
    // HEAD is answered by the GET handler.
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Get(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the destination could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that has started.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// stopping_ is set and waiters are woken before stop(), so held requests and SlowDrip providers
// return and their threads can finish before the join.
HttpDestination::~HttpDestination() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

// Counts this request as held and keeps the peak. The request that brings held_ up to the target
// sets released_ and wakes the rest. E.g. with a target of 3, the first two wait, the third
// releases all three, and mostHeld_ is 3.
void HttpDestination::hold() {
    if (behaviour_.holdUntilConcurrent < 2) return;
    std::unique_lock lock(mu_);
    ++held_;
    mostHeld_ = std::max(mostHeld_, held_);
    if (held_ >= behaviour_.holdUntilConcurrent) {
        released_ = true;
        changed_.notify_all();
    }
    // Once enough were held at once, or one waited in vain, nothing is held
    // any more.
    if (!changed_.wait_for(lock, behaviour_.holdAtMost, [this] { return released_ || stopping_; })) {
        released_ = true;
        changed_.notify_all();
    }
    --held_;
}

// Status and extra headers are set in every mode; with None an empty body sets no content at all.
void HttpDestination::answer(const ReceivedRequest& request, void* response) {
    auto& res = *static_cast<httplib::Response*>(response);
    res.status = behaviour_.status;
    for (const auto& [name, value] : behaviour_.headers) res.set_header(name, value);
    switch (behaviour_.hostile) {
        case Hostile::None:
            if (!behaviour_.body.empty()) res.set_content(behaviour_.body, "text/plain");
            return;
        case Hostile::HugeBody:
            // Declares HugeBodyBytes as the content length and serves each request for more from
            // one shared 64 KiB block of 'A', at most `length` bytes at a time; the offset is not
            // needed because every byte is the same.
            res.set_content_provider(HugeBodyBytes, "text/plain",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         static const std::string block(64 * 1024, 'A');
                                         (void)offset;
                                         return sink.write(block.data(), std::min(length, block.size()));
                                     });
            return;
        case Hostile::SlowDrip:
            // Each call waits up to 100 ms, writes one byte and returns true to be called again.
            // It returns false, ending the body, only once stopping_ is set, and it unlocks mu_
            // before writing so a slow client does not block the recording of other requests.
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mu_);
                if (changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
                    return false;
                }
                lock.unlock();
                return sink.write("x", 1);
            });
            return;
        case Hostile::EscapeSequences: res.set_content(EscapeBody, "text/plain"); return;
        case Hostile::EchoRequest: {
            // Headers come in multimap order, sorted by name, not in the order they were sent.
            std::string echo = request.method + " " + request.path + "\n";
            for (const auto& [name, value] : request.headers) echo += name + ": " + value + "\n";
            echo += "\n" + request.body;
            res.set_content(echo, "text/plain");
            return;
        }
    }
}

std::string HttpDestination::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> HttpDestination::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

size_t HttpDestination::mostHeldAtOnce() const {
    std::lock_guard lock(mu_);
    return mostHeld_;
}

}  // namespace mlf::test
