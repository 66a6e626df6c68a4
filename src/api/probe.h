// The HTTP destination probe: one test event posted to an ingestion endpoint
// with the forwarder's bearer token.
#pragma once

#include <chrono>
#include <string_view>

#include "api/http.h"
#include "types/auth.h"
#include "util/error.h"

namespace mlf::api {

inline constexpr std::chrono::milliseconds HttpProbeTimeout{10000};

// The exchange settings of a probe: `timeout` for the whole exchange, no
// proxy, certificate verification unless insecureSkipVerify.
http::Options httpProbeOptions(bool insecureSkipVerify, std::chrono::milliseconds timeout = HttpProbeTimeout);

// Posts `event` as text/plain to `url`, with a bearer token when `auth` is
// given. An answer outside 2xx fails with "HTTP <status>: <body>", the body
// cut to its first 512 bytes (the rest is read and dropped within
// the time limit) and every occurrence of the token in it replaced by
// "[REDACTED]". The body of a 2xx answer is not read.
Status sendEvent(std::string_view url, const SourceAuthConfig* auth, std::string_view event,
                 const http::Options& options);

}  // namespace mlf::api
