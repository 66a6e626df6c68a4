// HTTP/2 prior knowledge and trailers of the HTTP module, against a real
// gRPC server.
#include <gtest/gtest.h>

#include "api/http.h"
#include "fakes/observability_api.h"

namespace mlf::http {
namespace {

TEST(Http2, PriorKnowledgeAndTrailers) {
    auto supported = http2Supported();
    ASSERT_TRUE(supported) << supported.error().message();
    ASSERT_TRUE(*supported) << "Debian's libcurl speaks HTTP/2";

    test::ObservabilityApi api(0);
    api.setScenario(
        {{"components_error", {{"code", "NOT_FOUND"}, {"message", "gone"}}}, {"meta", test::metaAnswer("0.57.0")}});
    Request request;
    request.method = "POST";
    request.headers = {{"content-type", "application/grpc"}, {"te", "trailers"}};
    request.body = std::string(5, '\0');
    Options options;
    options.http2PriorKnowledge = true;

    // A successful call: the status comes after the body, as a trailer.
    request.url = api.baseUrl() + "/vector.observability.v1.ObservabilityService/GetMeta";
    auto ok = perform(request, options);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->status, 200);
    EXPECT_FALSE(ok->body.empty());
    EXPECT_EQ(ok->trailers, (Headers{{"grpc-status", "0"}}));

    // A failed call answers with headers only: no body, no trailers.
    request.url = api.baseUrl() + "/vector.observability.v1.ObservabilityService/GetComponents";
    auto failed = perform(request, options);
    ASSERT_TRUE(failed) << failed.error().message();
    EXPECT_TRUE(failed->body.empty());
    EXPECT_TRUE(failed->trailers.empty());
    bool status = false;
    for (const auto& [name, value] : failed->headers) status = status || (name == "grpc-status" && value == "5");
    EXPECT_TRUE(status);
}

}  // namespace
}  // namespace mlf::http
