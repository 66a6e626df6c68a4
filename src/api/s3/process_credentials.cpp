#include "api/s3/process_credentials.h"

#include <nlohmann/json.hpp>

#include "api/s3/remote_credentials.h"
#include "process/run.h"

namespace mlf::api::s3 {
namespace {

// Credentials are a few hundred bytes of JSON.
constexpr size_t OutputLimit = size_t{64} * 1024;

// Describes how the command failed, in the words of this module.
Error describe(const Error& err, const RequestDeadline& deadline) {
    if (const auto* end = find<process::ExitError>(err)) {
        if (end->signal != 0) return makeError("it was ended by signal {}", end->signal);
        return makeError("it exited with status {}", end->exitCode);
    }
    // The deadline is the whole probe's, so its own words say which ran out.
    if (find<process::TimeLimitError>(err) != nullptr) {
        if (auto left = deadline.remaining(); !left) return left.error();
    }
    return err;
}

Result<Credentials> run(const std::string& command, const RequestDeadline& deadline) {
    const auto left = TRY(deadline.remaining());
    process::ChildSpec spec;
    spec.path = "/bin/sh";
    spec.args = {"-c", command};
    spec.env = process::currentEnvironment();
    spec.stderrFd = process::ChildSpec::Inherit;
    process::RunLimits limits;
    limits.outputLimit = OutputLimit;
    limits.timeout = left;
    // The command's output counts once the command has ended (plus the
    // runner's short grace): a child it left behind holding standard output
    // open is ended with its group, and what the command printed is used.
    auto output = process::runCaptured(std::move(spec), limits);
    if (!output) return fail(describe(output.error(), deadline));

    auto doc = nlohmann::json::parse(*output, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(Error("its output is not a JSON object"));
    auto version = doc.find("Version");
    if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
        return fail(Error("its output does not have Version 1"));
    }
    return parseJsonCredentials(*output, "SessionToken", "credential_process");
}

}  // namespace

Result<Credentials> processCredentials(const std::string& command, const RequestDeadline& deadline) {
    auto creds = run(command, deadline);
    if (!creds) return fail(wrap(creds.error(), "credential_process"));
    return creds;
}

}  // namespace mlf::api::s3
