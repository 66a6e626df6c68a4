/*
 * Builds GraphQL query text, posts it as JSON to the endpoint, and turns the answers into one
 * Metrics set or the version text. getMetrics loops: metricsQuery writes a query from the current
 * PageCursors, post sends it under the shared deadline and a byte limit, decodeMetricsAnswer reads
 * the page and the next cursors, and merge folds that page into the running result. The loop stops
 * once no connection is active. query is the general path: it unwraps the GraphQL envelope and
 * reports the first GraphQL error.
 */
#include "vector/graphql_client.h"

#include <exception>
#include <initializer_list>

#include <fmt/format.h>

#include "api/http.h"

namespace mlf::vector {
namespace {

using json = nlohmann::json;

// A query never needs more rounds than this; a server that keeps answering
// with new cursors beyond it is not followed further.
constexpr int MaxPages = 1000;

// The part of an error answer's body kept for the message.
constexpr size_t ErrorBodyShown = 512;

constexpr std::string_view VersionQuery = "{ meta { versionString } }";

// Lines of the query text: a line at nesting depth d is d + 1 tabs and its
// content; the text starts with a line feed and ends with a line feed and a
// tab.
class QueryText {
public:
    // Example: line(1, "nodes {") appends a line feed, two tabs and "nodes {"; depth 0 gives one
    // tab.
    void line(int depth, std::string_view content) {
        text_ += '\n';
        text_.append(static_cast<size_t>(depth) + 1, '\t');
        text_ += content;
    }
    // Rvalue-qualified, so the built text is moved out once rather than copied.
    std::string finish() && {
        text_ += "\n\t";
        return std::move(text_);
    }

private:
    std::string text_;
};

// Writes a counter as a field with a same-named subfield, e.g. at depth 4: "sentEventsTotal {",
// then "sentEventsTotal" at depth 5, then "}".
void counter(QueryText& q, int depth, std::string_view name) {
    q.line(depth, std::string(name) + " {");
    q.line(depth + 1, name);
    q.line(depth, "}");
}

// Asks for the type and the metrics block only when counters are given, so a connection with no
// counters (transforms) returns ids alone.
void connection(QueryText& q, std::string_view name, const PageRequest& page, int pageSize,
                std::initializer_list<std::string_view> counters) {
    std::string args = fmt::format("first: {}", pageSize);
    // The cursor goes through json so it becomes a quoted, escaped string literal; on a first page
    // the cursor is empty and no after argument is sent.
    if (!page.after.empty()) args += ", after: " + json(page.after).dump();
    q.line(1, fmt::format("{}({}) {{", name, args));
    q.line(2, "pageInfo {");
    q.line(3, "hasNextPage");
    q.line(3, "endCursor");
    q.line(2, "}");
    q.line(2, "nodes {");
    q.line(3, "componentId");
    if (counters.size() != 0) {
        q.line(3, "componentType");
        q.line(3, "metrics {");
        for (std::string_view c : counters) counter(q, 4, c);
        q.line(3, "}");
    }
    q.line(2, "}");
    q.line(1, "}");
}

// A source or sink id met again replaces the earlier counts; a transform id already present stays
// as it is.
void merge(Metrics& all, Metrics&& part) {
    for (auto& [id, c] : part.sources) all.sources.insert_or_assign(id, c);
    for (auto& [id, c] : part.sinks) all.sinks.insert_or_assign(id, c);
    all.transforms.merge(part.transforms);
}

}  // namespace

// Connections that are no longer active are left out, so later rounds ask only for what still has
// pages.
std::string metricsQuery(const PageCursors& pages, int pageSize) {
    QueryText q;
    q.line(0, "{");
    if (pages.sources.active) {
        connection(q, "sources", pages.sources, pageSize, {"receivedBytesTotal", "sentEventsTotal"});
    }
    if (pages.sinks.active) {
        connection(q, "sinks", pages.sinks, pageSize, {"receivedEventsTotal", "sentEventsTotal", "sentBytesTotal"});
    }
    if (pages.transforms.active) connection(q, "transforms", pages.transforms, pageSize, {});
    q.line(0, "}");
    return std::move(q).finish();
}

Result<std::string> GraphQLClient::post(std::string_view queryText, size_t limit) const {
    std::string body;
    try {
        // dump can throw, e.g. on text that is not valid UTF-8; that becomes an error result.
        body = json{{"query", queryText}}.dump();
    } catch (const std::exception& ex) {
        return fail(wrap(Error(ex.what()), "failed to marshal request"));
    }
    // Checked before sending, so a spent deadline gives this error rather than a request with no
    // time left.
    if (deadline_.passed()) return fail(Error("failed to query Vector API: no answer within the time limit"));

    http::Request request;
    request.method = "POST";
    request.url = endpoint_;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    http::Options options;
    options.timeout = deadline_.left();
    options.bodyLimit = limit;

    auto response = http::perform(request, options);
    if (!response) {
        if (find<http::InvalidRequest>(response.error()) != nullptr) {
            return fail(wrap(response.error(), "failed to create request"));
        }
        return fail(wrap(response.error(), "failed to query Vector API"));
    }
    // At most 512 bytes of the error body are shown, with "..." when more was cut: a 600-byte body
    // shows its first 512.
    if (response->status != 200) {
        std::string_view shown = response->body;
        const bool cut = shown.size() > ErrorBodyShown;
        return fail(makeError("vector API returned {}: {}{}", response->status, shown.substr(0, ErrorBodyShown),
                              cut ? "..." : ""));
    }
    return std::move(response->body);
}

Result<json> GraphQLClient::query(std::string_view queryText) const {
    std::string body = TRY(post(queryText));
    auto env = decodeEnvelope(body);
    if (!env) return fail(wrap(env.error(), "failed to decode response"));
    // Only the first GraphQL error is reported, and any data alongside it is dropped.
    if (!env->errors.empty()) return fail(makeError("GraphQL error: {}", env->errors.front()));
    return std::move(env->data);
}

Result<Metrics> GraphQLClient::getMetrics() const {
    Metrics all;
    PageCursors pages;
    // The answer limit holds for the pages together: a server that splits
    // an answer too large into pages gets no further than with one page.
    size_t received = 0;
    for (int page = 0; pages.any(); ++page) {
        // Checked before posting, so at most MaxPages requests go out and the round after them
        // fails.
        if (page == MaxPages) return fail(makeError("the component list did not end after {} pages", MaxPages));
        // The limit shrinks with what has come: after a first page of 300 bytes, the second may
        // hold at most MaxAnswerBytes − 300.
        auto answered = post(metricsQuery(pages), MaxAnswerBytes - received);
        // On a later page a too-large answer means the pages together passed the limit, so the
        // error names the total. On the first page the transport's own error passes through.
        if (!answered && page > 0 && find<http::AnswerTooLarge>(answered.error()) != nullptr) {
            return fail(
                makeError("answer too large: more than {} bytes in {} pages together", MaxAnswerBytes, page + 1));
        }
        const std::string body = TRY(std::move(answered));
        received += body.size();
        GraphQLPage answer = TRY(decodeMetricsAnswer(body, pages));
        merge(all, std::move(answer.metrics));
        // The cursors of this answer shape the next query text.
        pages = answer.next;
    }
    return all;
}

// The version query has no paging, so one post under the full byte limit is enough.
Result<std::string> GraphQLClient::getVersion() const {
    const std::string body = TRY(post(VersionQuery));
    return decodeVersionAnswer(body);
}

}  // namespace mlf::vector
