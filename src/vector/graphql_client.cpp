#include "vector/graphql_client.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

namespace mlf::vector {
namespace {

using json = nlohmann::json;

// A query never needs more rounds than this; a server that keeps answering
// with new cursors beyond it is not followed further.
constexpr int MaxPages = 1000;

// Lines of the query text: a line at nesting depth d is d + 1 tabs and its
// content; the text starts with a line feed and ends with a line feed and a
// tab.
class QueryText {
public:
    void line(int depth, std::string_view content) {
        text_ += '\n';
        text_.append(static_cast<size_t>(depth) + 1, '\t');
        text_ += content;
    }
    std::string finish() && {
        text_ += "\n\t";
        return std::move(text_);
    }

private:
    std::string text_;
};

void counter(QueryText& q, int depth, std::string_view name) {
    q.line(depth, std::string(name) + " {");
    q.line(depth + 1, name);
    q.line(depth, "}");
}

void connection(QueryText& q, std::string_view name, const PageRequest& page, int pageSize,
                std::initializer_list<std::string_view> counters) {
    std::string args = fmt::format("first: {}", pageSize);
    if (!page.after.empty()) args += ", after: " + json(page.after).dump();
    q.line(1, fmt::format("{}({}) {{", name, args));
    q.line(2, "pageInfo {");
    q.line(3, "hasNextPage");
    q.line(3, "endCursor");
    q.line(2, "}");
    q.line(2, "nodes {");
    q.line(3, "componentId");
    q.line(3, "componentType");
    q.line(3, "metrics {");
    for (std::string_view c : counters) counter(q, 4, c);
    q.line(3, "}");
    q.line(2, "}");
    q.line(1, "}");
}

// Collects the first JSON value of a text and the parser's reason when it
// is not valid; content after that value is not looked at.
class FirstValue : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    explicit FirstValue(json& result) : json_sax_dom_parser(result, false) {}

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
        std::string_view what = ex.what();
        if (size_t end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        reason = what;
        return json_sax_dom_parser::parse_error(position, token, ex);
    }

    std::string reason;
};

const char* typeName(const json& v) { return v.type_name(); }

struct Envelope {
    json data;  // an object, or null when absent
    std::vector<std::string> errors;
};

// The answer's envelope: an object whose "data" is an object (or null) and
// whose "errors" is a list of records with a text "message". A body whose
// first value is null decodes to an empty envelope.
Result<Envelope> decodeEnvelope(const std::string& body) {
    json value;
    FirstValue sax(value);
    bool ok = false;
    try {
        ok = json::sax_parse(body, &sax, json::input_format_t::json, false);
    } catch (const std::exception& ex) {
        return fail(Error(ex.what()));
    }
    if (!ok) return fail(Error(sax.reason.empty() ? "invalid JSON" : sax.reason));

    Envelope env;
    if (value.is_null()) return env;
    if (!value.is_object()) return fail(makeError("cannot decode {} into the response object", typeName(value)));
    if (auto it = value.find("data"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) return fail(makeError("cannot decode {} into the \"data\" object", typeName(*it)));
        env.data = std::move(*it);
    }
    if (auto it = value.find("errors"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) return fail(makeError("cannot decode {} into the \"errors\" list", typeName(*it)));
        for (const json& item : *it) {
            std::string message;
            if (!item.is_null()) {
                if (!item.is_object()) return fail(makeError("cannot decode {} into an error record", typeName(item)));
                if (auto m = item.find("message"); m != item.end() && !m->is_null()) {
                    if (!m->is_string()) {
                        return fail(makeError("cannot decode {} into the \"message\" text", typeName(*m)));
                    }
                    message = m->get<std::string>();
                }
            }
            env.errors.push_back(std::move(message));
        }
    }
    return env;
}

// The first member of a counter object holding a number, truncated toward
// zero; 0 when there is none. Numbers count as floating point, as the
// collector sends them.
int64_t readCounter(const json* value) {
    if (value == nullptr || !value->is_object()) return 0;
    for (const auto& [name, member] : value->items()) {
        if (!member.is_number()) continue;
        double d = std::trunc(member.get<double>());
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }
    return 0;
}

const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Visits the nodes of one connection that are objects with a text id.
template <typename Fn>
void eachNode(const json& data, const char* connectionName, Fn&& fn) {
    const json* conn = member(data, connectionName);
    if (conn == nullptr || !conn->is_object()) return;
    const json* nodes = member(*conn, "nodes");
    if (nodes == nullptr || !nodes->is_array()) return;
    for (const json& node : *nodes) {
        if (!node.is_object()) continue;
        const json* id = member(node, "componentId");
        if (id == nullptr || !id->is_string()) continue;
        const json* metrics = member(node, "metrics");
        static const json none;
        fn(id->get<std::string>(), metrics != nullptr && metrics->is_object() ? *metrics : none);
    }
}

// Where the next page of a connection starts, from the answer's paging
// state: none when the answer says there is no next page, gives no cursor,
// or repeats the cursor just used.
PageRequest nextPage(const json& data, const char* connectionName, const PageRequest& current) {
    PageRequest done{false, {}};
    if (!current.active) return done;
    const json* conn = member(data, connectionName);
    const json* info = conn != nullptr ? member(*conn, "pageInfo") : nullptr;
    const json* more = info != nullptr ? member(*info, "hasNextPage") : nullptr;
    const json* cursor = info != nullptr ? member(*info, "endCursor") : nullptr;
    if (more == nullptr || !more->is_boolean() || !more->get<bool>()) return done;
    if (cursor == nullptr || !cursor->is_string()) return done;
    std::string next = cursor->get<std::string>();
    if (next.empty() || next == current.after) return done;
    return PageRequest{true, std::move(next)};
}

}  // namespace

std::string metricsQuery(const PageRequest& sources, const PageRequest& sinks, int pageSize) {
    QueryText q;
    q.line(0, "{");
    if (sources.active) connection(q, "sources", sources, pageSize, {"receivedBytesTotal", "sentEventsTotal"});
    if (sinks.active) {
        connection(q, "sinks", sinks, pageSize, {"receivedEventsTotal", "sentEventsTotal", "sentBytesTotal"});
    }
    q.line(0, "}");
    return std::move(q).finish();
}

Client NewClient(std::string endpoint) {
    http::Options options;
    options.timeout = std::chrono::seconds(5);
    return Client(std::move(endpoint), options);
}

Result<json> Client::query(std::string_view queryText) const {
    std::string body;
    try {
        body = json{{"query", queryText}}.dump();
    } catch (const std::exception& ex) {
        return fail(wrap(Error(ex.what()), "failed to marshal request"));
    }

    http::Request request;
    request.method = "POST";
    request.url = endpoint_;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);

    auto response = http::perform(request, http_);
    if (!response) {
        if (find<http::InvalidRequest>(response.error()) != nullptr) {
            return fail(wrap(response.error(), "failed to create request"));
        }
        return fail(wrap(response.error(), "failed to query Vector API"));
    }
    if (response->status != 200) {
        return fail(makeError("vector API returned {}: {}", response->status, response->body));
    }
    return decodeAnswer(response->body);
}

Result<json> decodeAnswer(const std::string& body) {
    auto env = decodeEnvelope(body);
    if (!env) return fail(wrap(env.error(), "failed to decode response"));
    if (!env->errors.empty()) return fail(makeError("GraphQL error: {}", env->errors.front()));
    return std::move(env->data);
}

Result<Metrics> parseMetrics(const json& data) {
    Metrics m;
    eachNode(data, "sources", [&](std::string id, const json& metrics) {
        ComponentMetrics c;
        c.EventsSent = readCounter(member(metrics, "sentEventsTotal"));
        c.BytesSent = readCounter(member(metrics, "receivedBytesTotal"));
        c.EventsProcessed = c.EventsSent;
        m.Sources.insert_or_assign(std::move(id), c);
    });
    eachNode(data, "sinks", [&](std::string id, const json& metrics) {
        ComponentMetrics c;
        c.EventsProcessed = readCounter(member(metrics, "receivedEventsTotal"));
        c.EventsSent = readCounter(member(metrics, "sentEventsTotal"));
        c.BytesSent = readCounter(member(metrics, "sentBytesTotal"));
        m.Sinks.insert_or_assign(std::move(id), c);
    });
    return m;
}

Result<Metrics> Client::GetMetrics() const {
    Metrics all;
    PageRequest sources;
    PageRequest sinks;
    for (int page = 0; sources.active || sinks.active; ++page) {
        if (page == MaxPages) return fail(makeError("the component list did not end after {} pages", MaxPages));
        json data = TRY(query(metricsQuery(sources, sinks)));
        Metrics part = TRY(parseMetrics(data));
        for (auto& [id, c] : part.Sources) all.Sources.insert_or_assign(id, c);
        for (auto& [id, c] : part.Sinks) all.Sinks.insert_or_assign(id, c);
        sources = nextPage(data, "sources", sources);
        sinks = nextPage(data, "sinks", sinks);
    }
    return all;
}

}  // namespace mlf::vector
