#include "api/s3/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "util/dynlib.h"
#include "util/sha256.h"

namespace mlf::api::s3 {
namespace {

constexpr const char* CryptoLibrary = "libcrypto.so.3";

struct CryptoApi {
    decltype(&::HMAC) hmac = nullptr;
    decltype(&::EVP_sha256) evpSha256 = nullptr;
};

// The handle is kept for the life of the process.
Result<CryptoApi> openCrypto(const char* soname) {
    void* handle = TRY(openLibrary(soname));
    CryptoApi api;
    Status st = resolveFunction(handle, soname, "HMAC", api.hmac);
    if (st) st = resolveFunction(handle, soname, "EVP_sha256", api.evpSha256);
    if (!st) {
        closeLibrary(handle);
        return fail(st.error());
    }
    return api;
}

Result<const CryptoApi*> cryptoApi() {
    static std::once_flag once;
    static Result<CryptoApi> loaded = fail(Error("not loaded"));
    std::call_once(once, [] { loaded = openCrypto(CryptoLibrary); });
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace

Status loadCrypto() {
    TRY(cryptoApi());
    return {};
}

Status tryLoadCrypto(const char* soname) {
    TRY(openCrypto(soname));
    return {};
}

Result<Digest> sha256(std::string_view data) { return sha256Of(data); }

Result<Digest> hmacSha256(std::string_view key, std::string_view data) {
    const CryptoApi* api = TRY(cryptoApi());
    Digest out{};
    unsigned int len = 0;
    if (api->hmac(api->evpSha256(), key.data(), static_cast<int>(key.size()),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len) == nullptr ||
        len != out.size()) {
        return fail(Error("HMAC-SHA256 failed"));
    }
    return out;
}

std::string hexEncode(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(Digits[c >> 4]);
        out.push_back(Digits[c & 0x0f]);
    }
    return out;
}

std::string_view asBytes(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string hexEncode(const Digest& digest) { return hexEncode(asBytes(digest)); }

}  // namespace mlf::api::s3
