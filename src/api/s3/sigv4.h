// Signature Version 4 of AWS requests, computed here with SHA-256 and
// HMAC-SHA-256.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/s3/credentials.h"
#include "util/error.h"

namespace mlf::api::s3 {

// The hash of an empty payload.
inline constexpr std::string_view EmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct SigningScope {
    std::string region;
    std::string service;
    std::chrono::system_clock::time_point time;
};

// Signs `request` in place: adds Host, X-Amz-Date, X-Amz-Security-Token (when
// the credentials have a session token) and Authorization. Every header
// already on the request is signed too. The payload hash is the value of an
// X-Amz-Content-SHA256 header when the request has one, else the hash of the
// body. The path and query of the URL must already be encoded.
Status signRequest(http::Request& request, const Credentials& credentials, const SigningScope& scope);

// "YYYYMMDDTHHMMSSZ" in UTC.
std::string amzDate(std::chrono::system_clock::time_point time);

}  // namespace mlf::api::s3
