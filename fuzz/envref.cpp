// Environment references in tokens: ${NAME} is replaced by the variable's
// value, a literal comes back unchanged, and the malformed forms fail.
#include <cstdlib>
#include <string>

#include "common.h"
#include "types/auth.h"

extern char** environ;

namespace {

using mlf::fuzz::show;

// The variables a token may name, and the variable's value exactly as the
// environment holds it: a name with '=' or a NUL byte names none.
std::optional<std::string> lookup(std::string_view name) {
    if (name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

bool isBareReference(std::string_view v) {
    if (v.size() < 2 || v[0] != '$') return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(v[1])) return false;
    for (char c : v.substr(2)) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // What the seeds name: a set variable, an empty one, one whose value
    // holds '=' and one that is never set.
    setenv("MLF_FUZZ_TOKEN", "s3cr3t-value", 1);
    setenv("MLF_FUZZ_EMPTY", "", 1);
    setenv("MLF_FUZZ_PAIR", "key=value", 1);
    unsetenv("MLF_FUZZ_UNSET");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view val = mlf::fuzz::asText(data, size);
    auto got = mlf::resolveEnvRef(val);

    if (val.starts_with("${") && val.ends_with("}") && val.size() >= 3) {
        const std::string_view name = val.substr(2, val.size() - 3);
        auto value = lookup(name);
        if (name.empty() || !value || value->empty()) {
            FUZZ_EXPECT(!got.has_value(), "\"{}\" resolved to \"{}\" but names no set variable", show(val), show(*got));
        } else {
            FUZZ_EXPECT(got.has_value() && *got == *value, "\"{}\" should resolve to \"{}\"", show(val), show(*value));
        }
    } else if (val.starts_with("${") || isBareReference(val)) {
        FUZZ_EXPECT(!got.has_value(), "malformed reference \"{}\" was accepted", show(val));
    } else {
        FUZZ_EXPECT(got.has_value() && *got == val, "literal \"{}\" came back changed or failed", show(val));
    }
    return 0;
}
