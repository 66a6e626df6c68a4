// The HTTP destination probe: one test event posted to an ingestion endpoint
// with the forwarder's bearer token.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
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
// "[REDACTED]". The body of a 2xx answer is not read. With `certificate`,
// an exchange over TLS leaves there what the server's certificate says.
Status sendEvent(std::string_view url, const SourceAuthConfig* auth, std::string_view event,
                 const http::Options& options, std::optional<http::CertificateFacts>* certificate = nullptr);

// The seconds from `now` until a certificate's expiry date as the TLS
// library writes it ("Dec 18 01:53:11 2027 GMT"), negative once it has
// passed; nothing for a date it cannot read.
std::optional<long> secondsUntil(std::string_view expireDate, std::time_t now);

}  // namespace mlf::api
