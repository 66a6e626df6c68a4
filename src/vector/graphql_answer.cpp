/*
 * Turns bodies of the GraphQL API into Metrics, paging cursors and a version text. decodeEnvelope
 * reads only the first JSON value and splits it into data and error messages, and dataOf turns any
 * error message into a failure. parseMetrics walks the sources, transforms and sinks connections
 * through eachNode and reads counters with readCounter, while nextPage takes each connection's
 * next cursor from its pageInfo. Missing or mistyped levels are skipped, but one bad counter fails
 * the whole answer.
 */
#include "vector/graphql_answer.h"

#include <cmath>
#include <limits>
#include <spanstream>

#include "util/quote.h"

namespace mlf::vector {
namespace {

using json = nlohmann::json;

const char* typeName(const json& v) { return v.type_name(); }

// Any non-object, null included, has no members, so callers chain lookups without checking each
// level's type.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The parser's reason without its "[json.exception.parse_error.101] " tag.
std::string parserReason(std::string_view what) {
    if (size_t end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// The first JSON value of the body; content after it is not looked at.
Result<json> firstValue(std::string_view body) {
    // Extraction stops after one complete value, so trailing bytes are ignored; an empty or
    // malformed body throws, and the throw becomes a failure with the parser's reason.
    std::ispanstream in(std::span<const char>(body.data(), body.size()));
    json value;
    try {
        in >> value;
    } catch (const json::exception& ex) {
        return fail(Error(parserReason(ex.what())));
    }
    return value;
}

// The value of a counter: the collector answers each as an object with one
// member named like the counter (`sentEventsTotal` holds `sentEventsTotal`),
// a floating-point number. Absent or null reads as 0.
Result<int64_t> readCounter(const json& metrics, const char* name) {
    const json* counter = member(metrics, name);
    if (counter == nullptr || counter->is_null()) return 0;
    if (!counter->is_object()) return fail(makeError("counter {} is {}, not an object", name, typeName(*counter)));
    if (counter->empty()) return 0;
    const json* value = member(*counter, name);
    // When the inner member has another name, the object's first member is read instead.
    if (value == nullptr) value = &counter->begin().value();
    if (value->is_null()) return 0;
    if (!value->is_number()) return fail(makeError("counter {} is {}, not a number", name, typeName(*value)));
    const double d = value->get<double>();
    if (d < 0) return fail(makeError("counter {} is negative ({})", name, d));
    // Values from 2^63 up would overflow the cast, so they give the int64 maximum; smaller ones
    // truncate toward zero, 12.9 becoming 12.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::trunc(d));
}

// Visits the nodes of one connection that are objects with a text id.
template <typename Fn>
Status eachNode(const json& data, const char* connectionName, Fn&& fn) {
    const json* conn = member(data, connectionName);
    if (conn == nullptr || !conn->is_object()) return {};
    const json* nodes = member(*conn, "nodes");
    if (nodes == nullptr || !nodes->is_array()) return {};
    // A node whose metrics are missing or not an object gets this empty object, so each of its
    // counters reads 0.
    static const json none = json::object();
    for (const json& node : *nodes) {
        if (!node.is_object()) continue;
        const json* id = member(node, "componentId");
        if (id == nullptr || !id->is_string()) continue;
        const json* metrics = member(node, "metrics");
        std::string name = id->get<std::string>();
        // The callback's failure stops the walk and is wrapped with the connection name and the
        // quoted id of the bad component.
        if (auto st = fn(name, metrics != nullptr && metrics->is_object() ? *metrics : none); !st) {
            return fail(wrapf(st.error(), "{} {}", connectionName, quote(name)));
        }
    }
    return {};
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
    // Repeating the cursor would fetch the same page again without end: asked after "c1" and
    // answered endCursor "c1" with hasNextPage true, the connection is finished.
    if (next.empty() || next == current.after) return done;
    return PageRequest{true, std::move(next)};
}

Result<json> dataOf(std::string_view body) {
    auto env = decodeEnvelope(body);
    if (!env) return fail(wrap(env.error(), "failed to decode response"));
    // Errors fail the answer even when data is present, and only the first message is reported.
    if (!env->errors.empty()) return fail(makeError("GraphQL error: {}", env->errors.front()));
    return std::move(env->data);
}

}  // namespace

Result<Envelope> decodeEnvelope(std::string_view body) {
    json value = TRY(firstValue(body));
    Envelope env;
    // A top-level null gives null data and no errors, so a metrics answer decodes to no components
    // while a version answer fails.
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
            // A null item, or one without a message, still counts as an error, with an empty text.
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

Result<Metrics> parseMetrics(const json& data) {
    Metrics m;
    TRY(eachNode(data, "sources", [&](const std::string& id, const json& metrics) -> Status {
        ComponentMetrics c;
        c.eventsSent = TRY(readCounter(metrics, "sentEventsTotal"));
        c.bytesSent = TRY(readCounter(metrics, "receivedBytesTotal"));
        // A source reports no separate processed count, so both fields hold its sent events.
        c.eventsProcessed = c.eventsSent;
        m.sources.insert_or_assign(id, c);
        return {};
    }));
    TRY(eachNode(data, "transforms", [&](const std::string& id, const json&) -> Status {
        m.transforms.insert(id);
        return {};
    }));
    TRY(eachNode(data, "sinks", [&](const std::string& id, const json& metrics) -> Status {
        ComponentMetrics c;
        c.eventsProcessed = TRY(readCounter(metrics, "receivedEventsTotal"));
        c.eventsSent = TRY(readCounter(metrics, "sentEventsTotal"));
        c.bytesSent = TRY(readCounter(metrics, "sentBytesTotal"));
        m.sinks.insert_or_assign(id, c);
        return {};
    }));
    return m;
}

Result<GraphQLPage> decodeMetricsAnswer(std::string_view body, const PageCursors& asked) {
    json data = TRY(dataOf(body));
    GraphQLPage page;
    // Counter errors get the same prefix as envelope errors; paging state is read only after every
    // connection parsed.
    page.metrics = TRY_WRAP(parseMetrics(data), "failed to decode response");
    page.next.sources = nextPage(data, "sources", asked.sources);
    page.next.transforms = nextPage(data, "transforms", asked.transforms);
    page.next.sinks = nextPage(data, "sinks", asked.sinks);
    return page;
}

Result<std::string> decodeVersionAnswer(std::string_view body) {
    json data = TRY(dataOf(body));
    const json* meta = member(data, "meta");
    const json* version = meta != nullptr ? member(*meta, "versionString") : nullptr;
    if (version == nullptr || !version->is_string()) {
        return fail(Error("failed to decode response: the answer holds no meta.versionString text"));
    }
    return version->get<std::string>();
}

}  // namespace mlf::vector
