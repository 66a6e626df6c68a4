// The S3, STS and instance metadata stand-in (aws_standin.py) on 127.0.0.1,
// checking every request's signature with botocore. Shared by the S3 probe
// tests and the end-to-end tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background.h"
#include "support/process.h"

namespace mlf::test {

class AwsStandIn {
public:
    // Empty when python3 can import botocore, else the reason.
    static std::string unavailableReason() {
        auto r = run({"/usr/bin/python3", "-c", "import botocore.auth"});
        return r.exitCode == 0 ? "" : "python3 cannot import botocore (Debian package python3-botocore): " + r.err;
    }

    AwsStandIn() {
        const std::string script = std::string(MLF_SOURCE_DIR) + "/tests/api/s3/aws_standin.py";
        const std::string ready = log_.sub("ready.json");
        process_.emplace(std::vector<std::string>{"/usr/bin/python3", script, ready}, log_.sub("standin.log"));
        auto written = process_->waitForFile(ready, std::chrono::seconds(30));
        auto doc = nlohmann::json::parse(written.value_or(""), nullptr, false);
        if (!written || doc.is_discarded() || !doc.contains("port")) {
            error = "the AWS stand-in did not start within 30 s: " + process_->error();
            return;
        }
        endpoint = "http://127.0.0.1:" + std::to_string(doc.value("port", 0));
        accessKeyId = doc.value("access_key_id", "");
        secretAccessKey = doc.value("secret_access_key", "");
        roleArn = doc.value("role_arn", "");
    }

    AwsStandIn(const AwsStandIn&) = delete;
    AwsStandIn& operator=(const AwsStandIn&) = delete;

    // The requests served so far, one "METHOD PATH" line each.
    std::string requestLog() const { return readFile(log_.sub("standin.log")); }

    std::string error;  // empty when the stand-in is ready
    std::string endpoint;
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string roleArn;

private:
    TempDir log_;
    std::optional<BackgroundProcess> process_;
};

}  // namespace mlf::test
