// Loading a shared library at run time, for dependencies that only some
// commands need.
#pragma once

#include "util/error.h"

namespace mlf {

// Opens the library; fails with "failed to load SONAME: reason".
Result<void*> openLibrary(const char* soname);

// Resolves one symbol of an opened library; fails with "failed to load
// SONAME: reason".
Result<void*> resolveSymbol(void* handle, const char* soname, const char* symbol);

// Resolves a function into a typed pointer.
template <typename Fn>
Status resolveFunction(void* handle, const char* soname, const char* symbol, Fn& out) {
    void* sym = TRY(resolveSymbol(handle, soname, symbol));
    out = reinterpret_cast<Fn>(sym);
    return {};
}

void closeLibrary(void* handle);

}  // namespace mlf
