#include "fakes/fake_api.h"

#include <httplib.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace mlf::test {
namespace {

using json = nlohmann::json;

// Nests the value under the name twice: counter("sentEventsTotal", 3) gives
// {"sentEventsTotal":{"sentEventsTotal":3}}, and the node builders merge several of these with
// update.
json counter(const char* name, double value) { return json{{name, json{{name, value}}}}; }

// Source nodes report the component's bytes as received bytes; sink nodes report them as sent
// bytes.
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

// Transform nodes carry only their id, no metrics.
json transformNode(const FakeComponent& c) { return json{{"componentId", c.id}}; }

// The component ids of each section of a generated document: the keys two
// spaces in under "sources:", "transforms:" and "sinks:".
std::map<std::string, std::vector<std::string>> sectionIds(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(text);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        // An unindented, non-comment line starts a new section named by the text before its colon;
        // indented lines seen before any such line are filed under the empty name.
        if (!line.empty() && line[0] != ' ' && line[0] != '#') {
            section = line.substr(0, line.find(':'));
            continue;
        }
        // Only keys exactly two spaces deep that end in a colon count: "  in_file:" gives
        // "in_file", while "    type: file" is too deep and "  type: file" does not end in a
        // colon.
        if (line.size() > 3 && line.starts_with("  ") && line[2] != ' ' && line.back() == ':') {
            out[section].push_back(line.substr(2, line.size() - 3));
        }
    }
    return out;
}

// A path that cannot be opened yields an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A cursor names the index of the last node on a page; the paging code parses the number back and
// starts one past it, so "cursor-9" resumes at index 10.
std::string cursorFor(size_t index) { return "cursor-" + std::to_string(index); }

// The HugeBody stream ends once at least this many bytes have been written.
constexpr size_t HugeBodyBytes = 64 * 1024 * 1024;

}  // namespace

FakeApi::FakeApi(int port) : server_(std::make_unique<httplib::Server>()) {
    // The port is bound again and again, by one test after the other, while
    // connections closed by the previous stand-in still wait out their time:
    // the kernel lets a listener bind over those only with SO_REUSEADDR.
    server_->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    });
    // Copies method, path, headers and body. It takes mu_ itself, so the handlers call it before
    // taking their own lock.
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
        // The body says ok only for status 200; any other status gets ok false.
        res.set_content(healthStatus_ == 200 ? R"({"ok":true})" : R"({"ok":false})", "application/json");
    });
    server_->Post("/graphql", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        Hostile mode;
        std::chrono::milliseconds wait;
        {
            // Mode and delay are copied under the lock, which is released before pause; pause
            // locks mu_ itself, and its wait leaves setters free to run meanwhile.
            std::lock_guard lock(mu_);
            mode = hostile_;
            wait = delay_;
        }
        pause(wait);
        if (mode == Hostile::HugeBody) {
            res.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink& sink) {
                // Valid as far as it goes, and far longer than any answer may be.
                if (offset >= HugeBodyBytes) {
                    sink.done();
                    return true;
                }
                // Each node is 1019 bytes and built once; chunks repeat it until they reach 64
                // KiB, and the array and object are never closed.
                static const std::string node = R"({"componentId":")" + std::string(1000, 'a') + R"("},)";
                std::string chunk = offset == 0 ? R"({"data":{"sources":{"nodes":[)" : "";
                while (chunk.size() < 64 * 1024) chunk += node;
                // pause with a zero span returns false once the destructor has set stopping_,
                // which ends the stream instead of writing the full 64 MiB.
                return sink.write(chunk.data(), chunk.size()) && pause(std::chrono::milliseconds(0));
            });
            return;
        }
        // Status and body are computed normally; SlowDrip changes only how the body is sent.
        Answer a = answerGraphQL(req.body);
        res.status = a.status;
        if (mode != Hostile::SlowDrip) {
            res.set_content(a.body, "application/json");
            return;
        }
        res.set_chunked_content_provider(
            "application/json", [this, body = a.body](size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                // One byte per 50 ms, so a 200-byte body takes about ten seconds; offset is the
                // number of bytes already sent.
                return pause(std::chrono::milliseconds(50)) && sink.write(body.data() + offset, 1);
            });
    });
    // Port 0 asks the system for a free port, read back through url.
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("stand-in API: cannot bind a port");
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("stand-in API: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        port_ = port;
    }
    // Binding happens above, on the calling thread, so a bind failure throws from the constructor;
    // only the accept loop runs on the thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping works only once the accept loop runs (connections are queued
    // by the kernel before that).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// stopping_ is set and waiters are woken before the server stops, so handlers in pause return at
// once and stop and join do not wait out a delay or a stream.
FakeApi::~FakeApi() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeApi::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void FakeApi::setHealthStatus(int status) {
    std::lock_guard lock(mu_);
    healthStatus_ = status;
}

void FakeApi::setGraphQLAnswer(int status, std::string body) {
    std::lock_guard lock(mu_);
    fixedAnswer_ = true;
    answer_ = Answer{status, std::move(body)};
}

void FakeApi::setVersionAnswer(int status, std::string body) {
    std::lock_guard lock(mu_);
    versionAnswer_ = Answer{status, std::move(body)};
}

// Clears the fixed answer and the document path, so later queries page through these lists.
void FakeApi::setComponents(std::vector<FakeComponent> sources, std::vector<FakeComponent> sinks, int pageLimit) {
    std::lock_guard lock(mu_);
    fixedAnswer_ = false;
    documentPath_.clear();
    sources_ = std::move(sources);
    sinks_ = std::move(sinks);
    pageLimit_ = pageLimit;
}

void FakeApi::setTransforms(std::vector<std::string> ids) {
    std::lock_guard lock(mu_);
    transforms_ = std::move(ids);
}

// The text read now is the first entry of seen_, shown while the file is ignored or until a change
// is old enough in Lag mode.
void FakeApi::componentsFromFile(std::string path, FileMode mode, std::chrono::milliseconds lag) {
    std::lock_guard lock(mu_);
    fixedAnswer_ = false;
    documentPath_ = std::move(path);
    fileMode_ = mode;
    lag_ = lag;
    seen_.clear();
    seen_.emplace_back(std::chrono::steady_clock::now(), readAll(documentPath_));
}

// Runs under mu_ from answerGraphQL. Changed text is stamped with the time this query noticed it,
// not when the file was written.
void FakeApi::refreshFromFile() const {
    const auto now = std::chrono::steady_clock::now();
    if (fileMode_ != FileMode::Ignore) {
        std::string text = readAll(documentPath_);
        if (text != seen_.back().second) seen_.emplace_back(now, std::move(text));
    }
    const std::string* shown = &seen_.front().second;
    if (fileMode_ == FileMode::Follow) shown = &seen_.back().second;
    // seen_ is in time order, so this keeps the newest text at least lag_ old, falling back to the
    // first text.
    if (fileMode_ == FileMode::Lag) {
        for (const auto& [when, text] : seen_) {
            if (now - when >= lag_) shown = &text;
        }
    }
    // Components built from the file carry only their ids. Any list given by setTransforms is
    // overwritten here on every query.
    const auto ids = sectionIds(*shown);
    const auto components = [&](const char* name) {
        std::vector<FakeComponent> out;
        if (auto it = ids.find(name); it != ids.end()) {
            for (const auto& id : it->second) out.push_back(FakeComponent{id});
        }
        return out;
    };
    sources_ = components("sources");
    sinks_ = components("sinks");
    transforms_.clear();
    for (const auto& c : components("transforms")) transforms_.push_back(c.id);
}

void FakeApi::setVersion(std::string version) {
    std::lock_guard lock(mu_);
    version_ = std::move(version);
}

void FakeApi::setHostile(Hostile mode) {
    std::lock_guard lock(mu_);
    hostile_ = mode;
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
    // requests returns a copy, so its elements can be moved out.
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(std::move(r));
    }
    return out;
}

// Returns true if the whole span passed, false as soon as stopping_ is or becomes set.
bool FakeApi::pause(std::chrono::milliseconds span) const {
    std::unique_lock lock(mu_);
    return !stopped_.wait_for(lock, span, [this] { return stopping_; });
}

// Holds mu_ for the whole answer, including any file reread.
FakeApi::Answer FakeApi::answerGraphQL(const std::string& body) const {
    std::lock_guard lock(mu_);
    // Parsing without exceptions turns malformed JSON into a non-object value, which gets the 400
    // reply.
    json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("query") || !request["query"].is_string()) {
        return Answer{400, "invalid request"};
    }
    const std::string query = request["query"].get<std::string>();
    // pageInfo is added to connections only when the query text mentions it anywhere.
    const bool withPageInfo = query.find("pageInfo") != std::string::npos;

    json data = json::object();
    // The version question is answered from setVersion even when the
    // components question has a fixed answer.
    if (query.find("meta") != std::string::npos) {
        // A version answer set by setVersionAnswer replaces the built version reply.
        if (versionAnswer_) return *versionAnswer_;
        data["meta"] = json{{"versionString", version_}};
        return Answer{200, json{{"data", data}}.dump()};
    }
    if (hostile_ == Hostile::EndlessPages) {
        // One new source per page, and always another page.
        const size_t n = endlessPage_++;
        data["sources"] =
            json{{"nodes", json::array({sourceNode(FakeComponent{"endless" + std::to_string(n), 0, 1, 0})})},
                 {"pageInfo", json{{"hasNextPage", true}, {"endCursor", cursorFor(n)}}}};
        return Answer{200, json{{"data", data}}.dump()};
    }
    // A fixed answer is returned for every non-version query until setComponents or
    // componentsFromFile clears it.
    if (fixedAnswer_) return answer_;
    if (!documentPath_.empty()) refreshFromFile();
    auto page = [&](const char* name, const std::vector<FakeComponent>& all, json (*node)(const FakeComponent&),
                    std::string& error) {
        std::smatch m;
        // Matches the field name, not preceded by an identifier character, with optional
        // parenthesised arguments and an opening brace; group 3 holds the argument text.
        std::regex connection(std::string(R"((^|[^A-Za-z_]))") + name + R"(\s*(\(([^)]*)\))?\s*\{)");
        if (!std::regex_search(query, m, connection)) return;
        const std::string args = m[3].str();
        // Without first, a page holds up to 10 nodes.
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
        // With 25 sources, a page limit of 10 and first: 20 after "cursor-9": start 10, count 10,
        // end 20, so nodes 10 to 19, hasNextPage true and endCursor "cursor-19".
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
    std::vector<FakeComponent> transforms;
    for (const std::string& id : transforms_) transforms.push_back(FakeComponent{id});
    page("transforms", transforms, &transformNode, error);
    // A bad cursor in any connection turns the whole reply into a GraphQL error list, still with
    // status 200.
    if (!error.empty()) return Answer{200, json{{"errors", json::array({json{{"message", error}}})}}.dump()};
    return Answer{200, json{{"data", data}}.dump()};
}

}  // namespace mlf::test
