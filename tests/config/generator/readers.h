// Independent readers of generated documents, for tests: the collector's
// environment interpolation and PyYAML (a YAML 1.1 reader).
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace mlf::test {

// Sets (or, with nullopt, removes) environment variables for one scope.
class EnvGuard {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// What the collector does to the raw text before parsing it: "$$" becomes
// "$", ${NAME} and $NAME become the variable's value. Returns nullopt when a
// referenced variable is not set (the collector refuses such a file).
inline std::optional<std::string> interpolateLikeCollector(const std::string& text) {
    auto isName = [](char c, bool braced) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               (braced && c == '.');
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        const bool braced = i + 1 < text.size() && text[i + 1] == '{';
        size_t start = i + (braced ? 2 : 1);
        size_t end = start;
        while (end < text.size() && isName(text[end], braced)) ++end;
        if (end == start || (braced && (end >= text.size() || text[end] != '}'))) {
            out += '$';
            continue;
        }
        const std::string name = text.substr(start, end - start);
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        out += value;
        i = braced ? end : end - 1;
    }
    return out;
}

// The document as PyYAML's safe_load reads it, as JSON. A value that JSON
// cannot hold (a timestamp, say) comes back as {"__python__": repr}.
inline nlohmann::json readWithPython(const std::string& yamlText) {
    static const std::string script = R"(
import json, sys, yaml
data = yaml.safe_load(sys.stdin.buffer.read().decode("utf-8"))
sys.stdout.write(json.dumps(data, ensure_ascii=True, default=lambda o: {"__python__": repr(o)}))
)";
    RunOptions options;
    options.stdinText = yamlText;
    RunResult result = run({"python3", "-c", script}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err << "\n--- document ---\n" << yamlText;
    if (result.exitCode != 0) return nlohmann::json();
    return nlohmann::json::parse(result.out);
}

}  // namespace mlf::test
