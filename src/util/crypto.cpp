/*
 * Binds to libcrypto by name at run time and uses it for HMAC-SHA-256 and for reading PEM
 * certificates and private keys. openCrypto opens the library and resolves each function it needs
 * into a CryptoApi table. cryptoApi does this once per process behind std::call_once and keeps the
 * outcome, whether a table or an error, so every later call returns the same one. Each public
 * function starts from that table. The PEM readers wrap their text in a MemoryBio and clear
 * libcrypto's error queue after each read.
 */
#include "util/crypto.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "util/dynlib.h"

namespace mlf {
namespace {

// The name cryptoApi opens; tryLoadCrypto lets a test name another.
constexpr const char* CryptoLibrary = "libcrypto.so.3";

// The functions used, with the prototypes of the headers.
struct CryptoApi {
    // Each pointer has the exact type of the header's declaration, so calls through it are checked
    // against the prototypes at compile time.
    decltype(&::HMAC) hmac = nullptr;
    decltype(&::EVP_sha256) evpSha256 = nullptr;
    decltype(&::BIO_new_mem_buf) bioNewMemBuf = nullptr;
    decltype(&::BIO_free) bioFree = nullptr;
    decltype(&::PEM_read_bio_X509) pemReadX509 = nullptr;
    decltype(&::PEM_read_bio_PrivateKey) pemReadPrivateKey = nullptr;
    decltype(&::X509_free) x509Free = nullptr;
    decltype(&::EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&::X509_get_subject_name) subjectName = nullptr;
    decltype(&::X509_get_issuer_name) issuerName = nullptr;
    decltype(&::X509_NAME_oneline) nameOneline = nullptr;
    decltype(&::X509_get0_notAfter) notAfter = nullptr;
    decltype(&::ASN1_TIME_diff) timeDiff = nullptr;
    decltype(&::ASN1_TIME_set) timeSet = nullptr;
    decltype(&::ASN1_STRING_free) stringFree = nullptr;
    decltype(&::ERR_clear_error) errClear = nullptr;
};

// The handle is kept for the life of the process.
Result<CryptoApi> openCrypto(const char* soname) {
    void* handle = TRY(openLibrary(soname));
    CryptoApi api;
    // Resolution stops at the first missing symbol; st then holds that error, which names the
    // library and the reason.
    Status st = resolveFunction(handle, soname, "HMAC", api.hmac);
    if (st) st = resolveFunction(handle, soname, "EVP_sha256", api.evpSha256);
    if (st) st = resolveFunction(handle, soname, "BIO_new_mem_buf", api.bioNewMemBuf);
    if (st) st = resolveFunction(handle, soname, "BIO_free", api.bioFree);
    if (st) st = resolveFunction(handle, soname, "PEM_read_bio_X509", api.pemReadX509);
    if (st) st = resolveFunction(handle, soname, "PEM_read_bio_PrivateKey", api.pemReadPrivateKey);
    if (st) st = resolveFunction(handle, soname, "X509_free", api.x509Free);
    if (st) st = resolveFunction(handle, soname, "EVP_PKEY_free", api.pkeyFree);
    if (st) st = resolveFunction(handle, soname, "X509_get_subject_name", api.subjectName);
    if (st) st = resolveFunction(handle, soname, "X509_get_issuer_name", api.issuerName);
    if (st) st = resolveFunction(handle, soname, "X509_NAME_oneline", api.nameOneline);
    if (st) st = resolveFunction(handle, soname, "X509_get0_notAfter", api.notAfter);
    if (st) st = resolveFunction(handle, soname, "ASN1_TIME_diff", api.timeDiff);
    if (st) st = resolveFunction(handle, soname, "ASN1_TIME_set", api.timeSet);
    if (st) st = resolveFunction(handle, soname, "ASN1_STRING_free", api.stringFree);
    if (st) st = resolveFunction(handle, soname, "ERR_clear_error", api.errClear);
    if (!st) {
        // On failure no resolved pointer leaves this function, so the library can be closed.
        closeLibrary(handle);
        return fail(st.error());
    }
    return api;
}

Result<const CryptoApi*> cryptoApi() {
    static std::once_flag once;
    // Starts as an error so that the static can be built before any load. call_once replaces it
    // once, even when several threads arrive together, and a failed load is not tried again.
    static Result<CryptoApi> loaded = fail(Error("not loaded"));
    std::call_once(once, [] { loaded = openCrypto(CryptoLibrary); });
    if (!loaded) return fail(loaded.error());
    // The pointer refers to the static, which lives until the process ends.
    return &*loaded;
}

// A read-only memory BIO over `text`, freed with the owner.
class MemoryBio {
public:
    // libcrypto reads the buffer in place, so text must outlive the MemoryBio. The callers'
    // INT32_MAX check keeps the int cast within range.
    MemoryBio(const CryptoApi& api, std::string_view text)
        : api_(api), bio_(api.bioNewMemBuf(text.data(), static_cast<int>(text.size()))) {}
    ~MemoryBio() {
        if (bio_ != nullptr) api_.bioFree(bio_);
    }
    MemoryBio(const MemoryBio&) = delete;
    MemoryBio& operator=(const MemoryBio&) = delete;
    BIO* get() const { return bio_; }

private:
    // A reference to the static table of cryptoApi, which outlives every MemoryBio.
    const CryptoApi& api_;
    BIO* bio_;
};

std::string oneline(const CryptoApi& api, const X509_NAME* name) {
    // A zero-filled buffer: X509_NAME_oneline cuts longer names to fit it, and returns null on
    // failure, which yields an empty string.
    char buf[512] = {};
    if (name == nullptr || api.nameOneline(name, buf, sizeof buf) == nullptr) return {};
    return buf;
}

// Hands the pass phrase to the reader of an encrypted key.
int passPhraseCallback(char* buf, int size, int, void* user) {
    const auto* pass = static_cast<const std::string*>(user);
    // Returning -1 tells the reader that no pass phrase is available, so an encrypted key fails to
    // open. A phrase longer than the buffer is refused rather than cut short.
    if (pass->empty() || pass->size() > static_cast<size_t>(size)) return -1;
    // The reader takes the length returned, not a terminated string.
    std::copy_n(pass->data(), pass->size(), buf);
    return static_cast<int>(pass->size());
}

}  // namespace

Status loadCrypto() {
    // Only the loading is checked; later calls take the table from the same static.
    TRY(cryptoApi());
    return {};
}

Status tryLoadCrypto(const char* soname) {
    // Opens a fresh handle outside the once-only cache, so a test can name a library that is
    // missing.
    TRY(openCrypto(soname));
    return {};
}

Result<Digest> hmacSha256(std::string_view key, std::string_view data) {
    const CryptoApi* api = TRY(cryptoApi());
    Digest out{};
    unsigned int len = 0;
    // The result counts only when len equals the 32 bytes of a Digest.
    if (api->hmac(api->evpSha256(), key.data(), static_cast<int>(key.size()),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len) == nullptr ||
        len != out.size()) {
        return fail(Error("HMAC-SHA256 failed"));
    }
    return out;
}

Result<CertificateSummary> readPemCertificate(std::string_view pem) {
    const CryptoApi& api = *TRY(cryptoApi());
    // Keeps the size within the int that BIO_new_mem_buf takes.
    if (pem.size() > static_cast<size_t>(INT32_MAX)) return fail(Error("the text is too large"));
    MemoryBio bio(api, pem);
    if (bio.get() == nullptr) return fail(Error("out of memory reading the certificate"));
    X509* cert = api.pemReadX509(bio.get(), nullptr, nullptr, nullptr);
    // Clears the queue whether or not the read worked, so a failed parse leaves nothing behind for
    // the next libcrypto call on this thread to report.
    api.errClear();
    if (cert == nullptr) return fail(Error("no PEM certificate in it"));
    CertificateSummary out;
    out.subject = oneline(api, api.subjectName(cert));
    out.issuer = oneline(api, api.issuerName(cert));
    int days = 0;
    int seconds = 0;
    // now is a newly allocated time for the present moment. The difference runs from it to
    // notAfter, so an expired certificate gives negative days and seconds.
    ASN1_TIME* now = api.timeSet(nullptr, std::time(nullptr));
    const bool diffed = now != nullptr && api.timeDiff(&days, &seconds, now, api.notAfter(cert)) == 1;
    // now and cert are freed before diffed is checked, so both are released on every path after
    // the read.
    if (now != nullptr) api.stringFree(now);
    api.x509Free(cert);
    if (!diffed) return fail(Error("the certificate's expiry date cannot be read"));
    // ASN1_TIME_diff gives days and seconds with the same sign. For example, 1 day and 3600
    // seconds gives 86400 + 3600 = 90000.
    out.secondsLeft = static_cast<long>(days) * 86400 + seconds;
    return out;
}

Status checkPemPrivateKey(std::string_view pem, const std::string& passPhrase) {
    const CryptoApi& api = *TRY(cryptoApi());
    if (pem.size() > static_cast<size_t>(INT32_MAX)) return fail(Error("the text is too large"));
    MemoryBio bio(api, pem);
    if (bio.get() == nullptr) return fail(Error("out of memory reading the key"));
    // A copy, so that its address can pass as the non-const void* the callback receives.
    std::string pass = passPhrase;
    EVP_PKEY* key = api.pemReadPrivateKey(bio.get(), nullptr, &passPhraseCallback, &pass);
    api.errClear();
    if (key == nullptr) {
        // The kind of failure is told from the text: "ENCRYPTED" in the PEM headers separates a
        // missing or wrong pass phrase from text that holds no key.
        const bool encrypted = pem.find("ENCRYPTED") != std::string_view::npos;
        if (encrypted && passPhrase.empty()) return fail(Error("the key is encrypted and no key_pass is given"));
        if (encrypted) return fail(Error("the key does not open with key_pass"));
        return fail(Error("no PEM private key in it"));
    }
    api.pkeyFree(key);
    return {};
}

}  // namespace mlf
