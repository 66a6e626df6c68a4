// credential_process: a command of the profile that prints credentials as
// JSON on its standard output.
#pragma once

#include <string>

#include "api/s3/aws_context.h"
#include "api/s3/credentials.h"
#include "util/error.h"

namespace mlf::api::s3 {

// Runs `command` with /bin/sh, standard input from /dev/null and standard
// error inherited, and reads {"Version": 1, "AccessKeyId", "SecretAccessKey",
// "SessionToken"} from its output. The command and everything it started are
// killed when the deadline passes, and whatever it left running when it
// ended. No error quotes the output.
Result<Credentials> processCredentials(const std::string& command, const RequestDeadline& deadline);

}  // namespace mlf::api::s3
