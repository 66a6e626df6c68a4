// Where HeadBucket goes, from the environment and the profile's settings.
#include "api/s3/endpoint.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace mlf::api::s3 {
namespace {

using namespace std::chrono_literals;

struct EndpointCase {
    std::string name;
    std::map<std::string, std::string> env;
    std::string config;
    std::string region;
    std::string bucket;
    std::string url;  // expected, or empty when an error is expected
    bool pathStyle;
    std::string error;
};

const std::string allProfileSettings =
    "[default]\n"
    "endpoint_url = http://profile.example:1\n"
    "services = local\n"
    "[services local]\n"
    "sts =\n"
    "  endpoint_url = http://sts.example:2\n"
    "s3 =\n"
    "  endpoint_url = http://services.example:3\n";

TEST(ResolveBucketAddress, EndpointPrecedenceAndAddressingStyle) {
    const std::map<std::string, std::string> both = {{"AWS_ENDPOINT_URL_S3", "http://s3-env.example:4"},
                                                     {"AWS_ENDPOINT_URL", "http://global-env.example:5"}};
    const std::vector<EndpointCase> cases = {
        {"AWS endpoint, virtual-hosted",
         {},
         "",
         "us-east-1",
         "my-bucket",
         "https://my-bucket.s3.us-east-1.amazonaws.com/",
         false,
         ""},
        {"dotted name, path style",
         {},
         "",
         "eu-west-1",
         "logs.example.com",
         "https://s3.eu-west-1.amazonaws.com/logs.example.com",
         true,
         ""},
        {"name that is no DNS label, path style",
         {},
         "",
         "eu-west-1",
         "My_Bucket",
         "https://s3.eu-west-1.amazonaws.com/My_Bucket",
         true,
         ""},
        {"China partition",
         {},
         "",
         "cn-north-1",
         "my-bucket",
         "https://my-bucket.s3.cn-north-1.amazonaws.com.cn/",
         false,
         ""},
        {"service variable first", both, allProfileSettings, "us-east-1", "my-bucket",
         "http://s3-env.example:4/my-bucket", true, ""},
        {"then the global variable",
         {{"AWS_ENDPOINT_URL", "http://global-env.example:5"}},
         allProfileSettings,
         "us-east-1",
         "my-bucket",
         "http://global-env.example:5/my-bucket",
         true,
         ""},
        {"then the services section",
         {{"AWS_ENDPOINT_URL_STS", "http://other-service.example"}},
         allProfileSettings,
         "us-east-1",
         "my-bucket",
         "http://services.example:3/my-bucket",
         true,
         ""},
        {"then the profile's endpoint_url",
         {},
         "[default]\nendpoint_url = https://profile.example/base/\n",
         "us-east-1",
         "my-bucket",
         "https://profile.example/base/my-bucket",
         true,
         ""},
        {"services section without s3",
         {},
         "[default]\nendpoint_url = http://profile.example:1\nservices = local\n[services local]\nsts =\n"
         "  endpoint_url = http://sts.example:2\n",
         "us-east-1",
         "my-bucket",
         "http://profile.example:1/my-bucket",
         true,
         ""},
        {"the named profile's settings",
         {{"AWS_PROFILE", "dev"}},
         allProfileSettings + "[profile dev]\nendpoint_url = http://dev.example\n",
         "us-east-1",
         "my-bucket",
         "http://dev.example/my-bucket",
         true,
         ""},
        {"empty variables count as unset",
         {{"AWS_ENDPOINT_URL_S3", ""}, {"AWS_ENDPOINT_URL", ""}},
         "",
         "us-west-2",
         "my-bucket",
         "https://my-bucket.s3.us-west-2.amazonaws.com/",
         false,
         ""},
        {"bucket name encoded in the path",
         {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}},
         "",
         "us-east-1",
         "a b",
         "http://127.0.0.1:9000/a%20b",
         true,
         ""},
        {"services section missing",
         {},
         "[default]\nservices = gone\n",
         "us-east-1",
         "my-bucket",
         "",
         false,
         "profile \"default\" names the services section \"gone\", which does not exist"},
        {"endpoint without scheme",
         {{"AWS_ENDPOINT_URL", "localhost:9000"}},
         "",
         "us-east-1",
         "my-bucket",
         "",
         false,
         "invalid endpoint URL \"localhost:9000\""},
        {"endpoint with a query, shown redacted",
         {{"AWS_ENDPOINT_URL", "http://key:secret@127.0.0.1:9000/?sig=x"}},
         "",
         "us-east-1",
         "my-bucket",
         "",
         false,
         "invalid endpoint URL \"http://[REDACTED]@127.0.0.1:9000/?[REDACTED]\""},
        {"invalid region", {}, "", "us east 1", "my-bucket", "", false, "invalid region \"us east 1\""},
    };
    for (const EndpointCase& c : cases) {
        SCOPED_TRACE(c.name);
        mlf::test::TempDir dir;
        auto env = c.env;
        env["AWS_CONFIG_FILE"] = dir.write("config", c.config);
        env["AWS_SHARED_CREDENTIALS_FILE"] = dir.sub("none");
        auto ctx = loadAwsContext(AwsEnvironment::fixed(env), c.region, RequestDeadline(1s));
        ASSERT_TRUE(ctx) << ctx.error().message();
        auto address = resolveBucketAddress(*ctx, c.bucket);
        if (!c.error.empty()) {
            ASSERT_FALSE(address) << address->url;
            EXPECT_EQ(address.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(address) << address.error().message();
        EXPECT_EQ(address->url, c.url);
        EXPECT_EQ(address->pathStyle, c.pathStyle);
    }
}

TEST(ConfiguredEndpoint, OtherServicesReadTheirOwnSettings) {
    mlf::test::TempDir dir;
    auto env = AwsEnvironment::fixed({{"AWS_CONFIG_FILE", dir.write("config", allProfileSettings)},
                                      {"AWS_ENDPOINT_URL_S3", "http://s3-only.example"}});
    auto ctx = loadAwsContext(env, "us-east-1", RequestDeadline(1s));
    ASSERT_TRUE(ctx) << ctx.error().message();
    EXPECT_EQ(configuredEndpoint(*ctx, "sts").value(), "http://sts.example:2");
    EXPECT_EQ(configuredEndpoint(*ctx, "s3").value(), "http://s3-only.example");
}

TEST(ParseIni, SectionsNestedValuesAndComments) {
    IniFile file = parseIni(
        "# comment\n"
        "[default]\n"
        "Region = eu-west-1   \n"
        "; other comment\n"
        "s3 =\n"
        "  endpoint_url = http://a\n"
        "\tmax_attempts = 3\n"
        "[profile x]\r\n"
        "key: value with = sign\r\n"
        "orphan line without delimiter\n");
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file["default"]["region"], "eu-west-1");
    auto nested = parseNested(file["default"]["s3"]);
    EXPECT_EQ(nested, (std::map<std::string, std::string>{{"endpoint_url", "http://a"}, {"max_attempts", "3"}}));
    EXPECT_EQ(file["profile x"]["key"], "value with = sign");
    EXPECT_EQ(file["profile x"].size(), 1u);
}

}  // namespace
}  // namespace mlf::api::s3
