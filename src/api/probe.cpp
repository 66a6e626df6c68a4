// The HTTP destination probe: one test event posted to an ingestion endpoint.
#include "api/client.h"

namespace mlf::api {

Status Client::SendEvent(std::string_view url, const SourceAuthConfig* auth, std::string_view event) const {
    http::Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.body = std::string(event);
    request.headers.emplace_back("Content-Type", "text/plain");
    if (auth != nullptr) {
        if (auth->Type != AuthTypeBearer) return fail(makeError("unsupported auth type: {}", auth->Type));
        if (auth->Token.empty()) return fail(Error("bearer auth requires token"));
        request.headers.emplace_back("Authorization", "Bearer " + auth->Token);
    }

    auto response = http::perform(request, options_);
    if (!response) {
        if (find<http::InvalidRequest>(response.error()) != nullptr) {
            return fail(wrap(response.error(), "failed to create request"));
        }
        return fail(wrap(response.error(), "failed to send request"));
    }
    if (response->status >= 200 && response->status <= 299) return {};
    return fail(makeError("HTTP {}: {}", response->status, response->body));
}

}  // namespace mlf::api
