// The S3 probe against the AWS stand-in, which checks every signature.
#include <gtest/gtest.h>

#include "api/s3/aws_standin.h"
#include "api/s3/s3.h"
#include "support/process.h"

namespace mlf::api::s3 {
namespace {

using namespace std::chrono_literals;

class S3ProbeStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reason_ = mlf::test::AwsStandIn::unavailableReason();
        if (reason_.empty()) aws_ = new mlf::test::AwsStandIn();
    }
    static void TearDownTestSuite() {
        delete aws_;
        aws_ = nullptr;
    }
    void SetUp() override {
        if (!reason_.empty()) GTEST_SKIP() << "skipping the S3 stand-in tests: " << reason_;
        ASSERT_TRUE(aws_->error.empty()) << aws_->error;
    }

    // No shared files, no instance metadata: only what a case sets.
    std::map<std::string, std::string> baseEnv() const {
        return {{"HOME", dir_.path()},
                {"AWS_CONFIG_FILE", dir_.sub("none")},
                {"AWS_SHARED_CREDENTIALS_FILE", dir_.sub("none")},
                {"AWS_EC2_METADATA_DISABLED", "true"}};
    }
    std::map<std::string, std::string> keysEnv() const {
        auto env = baseEnv();
        env["AWS_ACCESS_KEY_ID"] = aws_->accessKeyId;
        env["AWS_SECRET_ACCESS_KEY"] = aws_->secretAccessKey;
        env["AWS_ENDPOINT_URL_S3"] = aws_->endpoint;
        return env;
    }

    static inline std::string reason_;
    static inline mlf::test::AwsStandIn* aws_ = nullptr;
    mlf::test::TempDir dir_;
};

std::string headBucketFailure(const std::string& bucket, const std::string& cause) {
    return "HeadBucket failed for bucket \"" + bucket + "\" in region \"us-east-1\": " + cause;
}

TEST_F(S3ProbeStandIn, StaticKeys) {
    struct Case {
        std::string name;
        std::string bucket;
        std::map<std::string, std::string> changes;
        std::string message;  // empty: success
    };
    const std::string wrongSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzzWRONG";
    const std::vector<Case> cases = {
        {"existing bucket", "probe-bucket", {}, ""},
        {"dotted bucket name, path style", "probe.dotted.bucket", {}, ""},
        {"global endpoint variable",
         "probe-bucket",
         {{"AWS_ENDPOINT_URL_S3", ""}, {"AWS_ENDPOINT_URL", aws_->endpoint}},
         ""},
        {"missing bucket", "missing-bucket", {}, headBucketFailure("missing-bucket", "S3 answered HTTP 404 Not Found")},
        {"bucket the user may not see",
         "forbidden-bucket",
         {},
         headBucketFailure("forbidden-bucket", "S3 answered HTTP 403 Forbidden")},
        {"wrong secret",
         "probe-bucket",
         {{"AWS_SECRET_ACCESS_KEY", wrongSecret}},
         headBucketFailure("probe-bucket", "S3 answered HTTP 403 Forbidden")},
        {"unknown key",
         "probe-bucket",
         {{"AWS_ACCESS_KEY_ID", "AKIAUNKNOWNKEY000000"}},
         headBucketFailure("probe-bucket", "S3 answered HTTP 403 Forbidden")},
        // A session token sent with a user's long-term key is refused: the
        // token went out in X-Amz-Security-Token.
        {"session token with long-term keys",
         "probe-bucket",
         {{"AWS_SESSION_TOKEN", "not-a-real-session-token"}},
         headBucketFailure("probe-bucket", "S3 answered HTTP 400 Bad Request")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = keysEnv();
        for (const auto& [k, v] : c.changes) env[k] = v;
        Status st = checkBucket(AwsEnvironment::fixed(env), c.bucket, "us-east-1", 20s);
        if (c.message.empty()) {
            EXPECT_TRUE(st) << st.error().message();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.message);
        EXPECT_EQ(st.error().message().find(aws_->secretAccessKey), std::string::npos);
        EXPECT_EQ(st.error().message().find(wrongSecret), std::string::npos);
    }
}

// Every source but the environment, in one server start-up.
TEST_F(S3ProbeStandIn, OtherCredentialSources) {
    {
        SCOPED_TRACE("AssumedRoleFromProfileSignsWithItsSessionToken");
        // The role may see probe-bucket only; STS and S3 both come from the
        // profile's endpoint settings.
        std::string config = dir_.write("config",
                                        "[profile base]\n"
                                        "aws_access_key_id = " +
                                            aws_->accessKeyId +
                                            "\n"
                                            "aws_secret_access_key = " +
                                            aws_->secretAccessKey +
                                            "\n"
                                            "[profile probe]\n"
                                            "role_arn = " +
                                            aws_->roleArn +
                                            "\n"
                                            "source_profile = base\n"
                                            "role_session_name = probe-session\n"
                                            "services = local\n"
                                            "[services local]\n"
                                            "s3 =\n"
                                            "  endpoint_url = " +
                                            aws_->endpoint +
                                            "\n"
                                            "sts =\n"
                                            "  endpoint_url = " +
                                            aws_->endpoint + "\n");
        auto env = baseEnv();
        env["AWS_CONFIG_FILE"] = config;
        env["AWS_PROFILE"] = "probe";
        Status ok = checkBucket(AwsEnvironment::fixed(env), "probe-bucket", "us-east-1", 20s);
        EXPECT_TRUE(ok) << ok.error().message();
        Status denied = checkBucket(AwsEnvironment::fixed(env), "probe.dotted.bucket", "us-east-1", 20s);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().message(), headBucketFailure("probe.dotted.bucket", "S3 answered HTTP 403 Forbidden"));
        EXPECT_EQ(denied.error().message().find(aws_->secretAccessKey), std::string::npos);
    }
    {
        SCOPED_TRACE("CredentialProcess");
        std::string script = dir_.write(
            "creds.sh",
            "#!/bin/sh\n"
            "printf '{\"Version\": 1, \"AccessKeyId\": \"%s\", \"SecretAccessKey\": \"%s\"}' \"$1\" \"$2\"\n",
            0755);
        std::string config = dir_.write("config", "[default]\ncredential_process = " + script + " " +
                                                      aws_->accessKeyId + " " + aws_->secretAccessKey + "\n");
        auto env = baseEnv();
        env["AWS_CONFIG_FILE"] = config;
        env["AWS_ENDPOINT_URL"] = aws_->endpoint;
        Status st = checkBucket(AwsEnvironment::fixed(env), "probe-bucket", "us-east-1", 20s);
        EXPECT_TRUE(st) << st.error().message();
    }
    {
        SCOPED_TRACE("InstanceMetadataCredentialsReachS3");
        // The stand-in serves instance metadata too; its role key is no IAM
        // user's, so S3 refuses it: the probe got as far as signing with it.
        auto env = baseEnv();
        env.erase("AWS_EC2_METADATA_DISABLED");
        env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = aws_->endpoint;
        env["AWS_ENDPOINT_URL_S3"] = aws_->endpoint;
        Status st = checkBucket(AwsEnvironment::fixed(env), "probe-bucket", "us-east-1", 20s);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), headBucketFailure("probe-bucket", "S3 answered HTTP 403 Forbidden"));
        EXPECT_EQ(st.error().message().find("test-secret-key"), std::string::npos);
        EXPECT_EQ(st.error().message().find("test-session-token"), std::string::npos);
        EXPECT_NE(aws_->requestLog().find("GET /latest/meta-data/iam/security-credentials/standin-instance-role\n"),
                  std::string::npos)
            << aws_->requestLog();
    }
    {
        SCOPED_TRACE("NoCredentials");
        auto env = baseEnv();
        env["AWS_ENDPOINT_URL_S3"] = aws_->endpoint;
        Status st = checkBucket(AwsEnvironment::fixed(env), "probe-bucket", "us-east-1", 20s);
        ASSERT_FALSE(st);
        EXPECT_EQ(
            st.error().message(),
            "failed to load AWS credentials: no credentials in the environment, profile \"default\", web identity "
            "or container settings; instance metadata is disabled");
    }
}

}  // namespace
}  // namespace mlf::api::s3
