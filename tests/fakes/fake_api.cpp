#include "fakes/fake_api.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

namespace mlf::test {
namespace {

using json = nlohmann::json;

json counter(const char* name, double value) { return json{{name, json{{name, value}}}}; }

json sourceNode(const FakeComponent& c) {
    json metrics = counter("receivedBytesTotal", c.bytes);
    metrics.update(counter("sentEventsTotal", c.sent));
    return json{{"componentId", c.id}, {"componentType", "file"}, {"metrics", metrics}};
}

json sinkNode(const FakeComponent& c) {
    json metrics = counter("receivedEventsTotal", c.received);
    metrics.update(counter("sentEventsTotal", c.sent));
    metrics.update(counter("sentBytesTotal", c.bytes));
    return json{{"componentId", c.id}, {"componentType", "http"}, {"metrics", metrics}};
}

std::string cursorFor(size_t index) { return "cursor-" + std::to_string(index); }

}  // namespace

FakeApi::FakeApi(int port) : server_(std::make_unique<httplib::Server>()) {
    auto record = [this](const httplib::Request& req) {
        RecordedRequest r{req.method, req.path, {}, req.body};
        for (const auto& [name, value] : req.headers) r.headers.emplace(name, value);
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(r));
    };
    server_->Get("/health", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(mu_);
        res.status = healthStatus_;
        res.set_content(healthStatus_ == 200 ? R"({"ok":true})" : R"({"ok":false})", "application/json");
    });
    server_->Post("/graphql", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        delay();
        Answer a = answerGraphQL(req.body);
        res.status = a.status;
        res.set_content(a.body, "application/json");
    });
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("stand-in API: cannot bind a port");
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("stand-in API: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        port_ = port;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping works only once the accept loop runs (connections are queued
    // by the kernel before that).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeApi::~FakeApi() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeApi::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeApi::setHealthStatus(int status) {
    std::lock_guard lock(mu_);
    healthStatus_ = status;
}

void FakeApi::setGraphQLAnswer(int status, std::string body) {
    std::lock_guard lock(mu_);
    fixedAnswer_ = true;
    answer_ = Answer{status, std::move(body)};
}

void FakeApi::setComponents(std::vector<FakeComponent> sources, std::vector<FakeComponent> sinks, int pageLimit) {
    std::lock_guard lock(mu_);
    fixedAnswer_ = false;
    sources_ = std::move(sources);
    sinks_ = std::move(sinks);
    pageLimit_ = pageLimit;
}

void FakeApi::setGraphQLDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
}

std::vector<RecordedRequest> FakeApi::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<RecordedRequest> FakeApi::requests(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(std::move(r));
    }
    return out;
}

void FakeApi::delay() const {
    std::unique_lock lock(mu_);
    stopped_.wait_for(lock, delay_, [this] { return stopping_; });
}

FakeApi::Answer FakeApi::answerGraphQL(const std::string& body) const {
    std::lock_guard lock(mu_);
    if (fixedAnswer_) return answer_;

    json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("query") || !request["query"].is_string()) {
        return Answer{400, "invalid request"};
    }
    const std::string query = request["query"].get<std::string>();
    const bool withPageInfo = query.find("pageInfo") != std::string::npos;

    json data = json::object();
    auto page = [&](const char* name, const std::vector<FakeComponent>& all, json (*node)(const FakeComponent&),
                    std::string& error) {
        std::smatch m;
        std::regex connection(std::string(R"((^|[^A-Za-z_]))") + name + R"(\s*(\(([^)]*)\))?\s*\{)");
        if (!std::regex_search(query, m, connection)) return;
        const std::string args = m[3].str();
        size_t first = 10;
        size_t start = 0;
        std::smatch a;
        if (std::regex_search(args, a, std::regex(R"(first:\s*(\d+))"))) first = std::stoul(a[1].str());
        if (std::regex_search(args, a, std::regex(R"re(after:\s*"([^"]*)")re"))) {
            std::smatch c;
            std::string cursor = a[1].str();
            if (!std::regex_match(cursor, c, std::regex(R"(cursor-(\d+))"))) {
                error = "invalid cursor";
                return;
            }
            start = std::stoul(c[1].str()) + 1;
        }
        size_t count = std::min(first, static_cast<size_t>(pageLimit_));
        size_t end = std::min(all.size(), start + count);
        json nodes = json::array();
        for (size_t i = start; i < end; ++i) nodes.push_back(node(all[i]));
        json conn{{"nodes", nodes}};
        if (withPageInfo) {
            conn["pageInfo"] = json{{"hasNextPage", end < all.size()},
                                    {"endCursor", end > start ? json(cursorFor(end - 1)) : json(nullptr)}};
        }
        data[name] = conn;
    };
    std::string error;
    page("sources", sources_, &sourceNode, error);
    page("sinks", sinks_, &sinkNode, error);
    if (!error.empty()) return Answer{200, json{{"errors", json::array({json{{"message", error}}})}}.dump()};
    return Answer{200, json{{"data", data}}.dump()};
}

}  // namespace mlf::test
