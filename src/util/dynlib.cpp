/*
 * Thin wrappers over dlopen, dlsym and dlclose that turn each failure into an error naming the
 * library; resolveFunction in the header builds on resolveSymbol.
 */
#include "util/dynlib.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace mlf {

Result<void*> openLibrary(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return fail(makeError("failed to load {}: {}", soname, reason != nullptr ? reason : "unknown error"));
    }
    return handle;
}

Result<void*> resolveSymbol(void* handle, const char* soname, const char* symbol) {
    // Clears any earlier message so that the dlerror after dlsym reports only this lookup; when
    // dlerror has none, the fallback names the symbol.
    dlerror();
    void* sym = dlsym(handle, symbol);
    if (sym == nullptr) {
        const char* reason = dlerror();
        return fail(makeError("failed to load {}: {}", soname,
                              reason != nullptr ? std::string(reason) : fmt::format("missing symbol {}", symbol)));
    }
    return sym;
}

void closeLibrary(void* handle) {
    if (handle != nullptr) dlclose(handle);
}

}  // namespace mlf
