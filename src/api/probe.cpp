/*
 * Builds and sends the destination probe: httpProbeOptions gives the base exchange settings,
 * sendEvent posts one event and turns the outcome into a Status, and secondsUntil turns a
 * certificate expiry date that sendEvent can hand back into seconds from now. sendEvent overrides
 * the body and certificate settings of whatever options it is given, so callers only choose the
 * timeout, verification and the like.
 */
#include "api/probe.h"

#include <string>
#include <vector>

#include "api/excerpt.h"

namespace mlf::api {
// Only the timeout and verification change; every other setting, the empty proxy among them, keeps
// its default, so the probe goes direct.
http::Options httpProbeOptions(bool insecureSkipVerify, std::chrono::milliseconds timeout) {
    http::Options options;
    options.timeout = timeout;
    options.verifyTls = !insecureSkipVerify;
    return options;
}

std::optional<long> secondsUntil(std::string_view expireDate, std::time_t now) {
    const std::string text(expireDate);
    // The first format is how the TLS library writes the date, the second an ISO-like form; a
    // format counts only when it consumes the whole text, so trailing characters make it fail.
    // timegm reads the fields as UTC, so an expiry one hour after now gives 3600.
    for (const char* format : {"%b %d %H:%M:%S %Y GMT", "%Y-%m-%d %H:%M:%S GMT"}) {
        std::tm tm{};
        const char* end = ::strptime(text.c_str(), format, &tm);
        if (end == nullptr || *end != '\0') continue;
        const std::time_t at = ::timegm(&tm);
        return static_cast<long>(at - now);
    }
    return std::nullopt;
}

Status sendEvent(std::string_view url, const SourceAuthConfig* auth, std::string_view event,
                 const http::Options& options, std::optional<http::CertificateFacts>* certificate) {
    http::Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.body = std::string(event);
    request.headers.emplace_back("Content-Type", "text/plain");
    std::vector<std::string> secrets;
    if (auth != nullptr) {
        if (auth->type != AuthTypeBearer) return fail(makeError("unsupported auth type: {}", auth->type));
        const std::string* token = auth->token.written();
        if (token == nullptr) return fail(Error("bearer token is not resolved"));
        if (token->empty()) return fail(Error("bearer auth requires token"));
        request.headers.emplace_back("Authorization", "Bearer " + *token);
        secrets.push_back(*token);
    }

    // Enough of the body is kept to see whole any token that begins within
    // the part shown.
    http::Options exchange = options;
    // The limit goes past the shown part by the token's length, so a token that starts just before
    // the cut is still whole when the excerpt redacts it; with a 40-byte token the limit is
    // ExcerptBytes + 40.
    exchange.bodyLimit = ExcerptBytes + (secrets.empty() ? 0 : secrets.front().size());
    exchange.beyondLimit = http::BeyondLimit::Truncate;
    // A 2xx body is never read, and a long error body is truncated instead of failing the probe.
    exchange.readSuccessBody = false;
    exchange.certificateFacts = certificate != nullptr;

    auto response = http::perform(request, exchange);
    if (!response) {
        const Error& err = response.error();
        // The order matters: a request that could not be built is reported first, a peer that is
        // not HTTP next, then any other unreadable or oversized answer; everything else counts as
        // a failure to send.
        if (find<http::InvalidRequest>(err) != nullptr) return fail(wrap(err, "failed to create request"));
        const auto* bad = find<http::BadAnswer>(err);
        if (bad != nullptr && bad->notHttp()) {
            return fail(wrap(err, "the destination answered something that is not HTTP"));
        }
        if (bad != nullptr || find<http::AnswerTooLarge>(err) != nullptr) {
            return fail(wrap(err, "failed to read the answer"));
        }
        return fail(wrap(err, "failed to send request"));
    }
    // The certificate is handed back before the status is judged, so the caller gets it for a
    // non-2xx answer too.
    if (certificate != nullptr) *certificate = response->serverCertificate;
    if (response->status >= 200 && response->status <= 299) return {};
    // Collectors do not follow redirects either: the event did not arrive.
    if (auto note = http::redirectNote(*response)) return fail(makeError("HTTP {}: {}", response->status, *note));
    const std::string body = excerpt(response->body, secrets, response->truncated);
    if (body.empty()) return fail(makeError("HTTP {}", response->status));
    return fail(makeError("HTTP {}: {}", response->status, body));
}

}  // namespace mlf::api
