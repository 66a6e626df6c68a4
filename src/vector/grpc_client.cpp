/*
 * Makes unary calls to the observability service over HTTP/2 cleartext and sorts the failures into
 * two kinds. In one, the answering side is not a gRPC server; these are marked NotGrpcAnswer so a
 * caller may try another API. The other kind covers the errors of a real gRPC server. call sends
 * an empty framed request, then checks the grpc-status from the trailers or headers, then the HTTP
 * status, and then unframes the message. getComponents and getVersion decode that message.
 */
#include "vector/grpc_client.h"

#include <charconv>
#include <optional>

#include "api/http.h"
#include "util/quote.h"
#include "util/strings.h"
#include "vector/grpc_answer.h"

namespace mlf::vector {
namespace {

constexpr std::string_view ServicePath = "/vector.observability.v1.ObservabilityService/";

// An empty message (for GetComponents: limit 0, every component) with its
// prefix: not compressed, length 0.
const std::string EmptyRequest(5, '\0');

// Wraps the cause in a NotGrpcAnswer node, so find can detect it anywhere in the chain.
Error notGrpc(Error cause) { return Error(std::make_shared<NotGrpcAnswer>(std::move(cause))); }

// Header names compare without regard to case, and the first match wins.
const std::string* field(const http::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return &value;
    }
    return nullptr;
}

// grpc-status comes in the trailers, or in the headers of an answer that
// has no body ("trailers only").
const std::string* answerField(const http::Response& r, std::string_view name) {
    if (const std::string* v = field(r.trailers, name)) return v;
    return field(r.headers, name);
}

// The whole text must be an integer: "14" parses, while "14 " or "" does not.
std::optional<long> statusCode(const std::string& text) {
    long code = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return code;
}

}  // namespace

Result<std::string> ObservabilityClient::call(std::string_view method) const {
    if (deadline_.passed()) return fail(Error("failed to query Vector API: no answer within the time limit"));
    http::Request request;
    request.method = "POST";
    request.url = baseUrl_ + std::string(ServicePath) + std::string(method);
    // te: trailers is the header gRPC servers expect from a client that reads trailers.
    request.headers = {{"content-type", "application/grpc"}, {"te", "trailers"}};
    request.body = EmptyRequest;
    http::Options options;
    options.timeout = deadline_.left();
    options.bodyLimit = MaxAnswerBytes;
    // HTTP/2 is spoken from the first byte, without an upgrade, as a cleartext gRPC server needs.
    options.http2PriorKnowledge = true;

    auto response = http::perform(request, options);
    if (!response) {
        Error err = wrap(response.error(), "failed to query Vector API");
        // A transfer cut short for its size or time was with a server that
        // did answer, or time is up: asking another API would not help.
        const Error& cause = response.error();
        if (find<http::AnswerTooLarge>(cause) != nullptr || find<http::TimedOut>(cause) != nullptr ||
            deadline_.passed()) {
            return fail(err);
        }
        // Any other transport failure, e.g. a refused connection, may mean a different kind of
        // server, so it is marked to let the caller fall back.
        return fail(notGrpc(err));
    }
    const std::string* status = answerField(*response, "grpc-status");
    const std::string* type = field(response->headers, "content-type");
    const bool grpcType = type != nullptr && toLower(*type).starts_with("application/grpc");
    // With no grpc-status and no gRPC content type, the server is something else; with that
    // content type, it is a malformed gRPC answer.
    if (status == nullptr) {
        if (!grpcType) {
            return fail(notGrpc(makeError("vector API returned {} without a gRPC status", response->status)));
        }
        return fail(makeError("vector API returned {} with no grpc-status", response->status));
    }
    const std::optional<long> code = statusCode(*status);
    if (!code) return fail(makeError("vector API returned an invalid grpc-status {}", quote(*status)));
    // A non-zero status is reported before the HTTP status is looked at, together with the decoded
    // grpc-message when there is one.
    if (*code != 0) {
        const std::string* message = answerField(*response, "grpc-message");
        return fail(makeError("vector API returned gRPC status {} ({}): {}", *code, grpcStatusName(*code),
                              message != nullptr ? grpcMessageText(*message) : std::string()));
    }
    if (response->status != 200) return fail(makeError("vector API returned {}", response->status));
    auto message = grpcMessage(response->body);
    if (!message) return fail(wrap(message.error(), "failed to decode response"));
    // Copied because the view points into the response body, which ends with this call.
    return std::string(*message);
}

Result<Metrics> ObservabilityClient::getComponents() const {
    const std::string message = TRY(call("GetComponents"));
    auto metrics = decodeComponents(message);
    if (!metrics) return fail(wrap(metrics.error(), "failed to decode response"));
    return metrics;
}

Result<std::string> ObservabilityClient::getVersion() const {
    const std::string message = TRY(call("GetMeta"));
    auto version = decodeMetaVersion(message);
    if (!version) return fail(wrap(version.error(), "failed to decode response"));
    return version;
}

}  // namespace mlf::vector
