// The validate command: checks the configuration and prints a summary.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/product.h"
#include "commands/handlers.h"
#include "config/loader.h"
#include "util/sys_error.h"
#include "util/paths.h"

namespace mlf::commands {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

Status checkAndLoad() {
    print("Validating configuration...\n");
    const std::string configDir = product::configDir();
    print(fmt::format("Config directory: {}\n", configDir));

    struct stat st {};
    if (::stat(configDir.c_str(), &st) != 0 && errno == ENOENT) {
        return fail(makeError("config directory not found: {}", configDir));
    }

    // Appended as written, not joined: the path shown is the directory as given.
    const std::string mainFile = configDir + "/morvane.conf";
    if (::stat(mainFile.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return fail(makeError("config file not found: {} (required)", mainFile));
        return fail(wrap(sysError(err, "stat", mainFile), "failed to stat config file"));
    }

    auto cfg = Load();
    if (!cfg) {
        if (IsPermissionError(cfg.error())) {
            print(fmt::format("\nError: {}\n\n", cfg.error().message()));
            print("The forwarders.d directory contains sensitive authentication tokens and\n");
            print("requires elevated privileges to read.\n");
            return fail(Error("insufficient permissions"));
        }
        return fail(wrap(cfg.error(), "validation failed"));
    }

    print("\nConfiguration is valid\n");
    print("\nSummary:\n");
    print(fmt::format("  Default Buffer Size per forwarder: {}\n", cfg->DefaultSourceBufferSize));
    print(fmt::format("  Log Level: {}\n", cfg->LogLevel));
    print(fmt::format("  Forwarders: {} configured\n", cfg->Forwarders.size()));
    return {};
}

}  // namespace

Status validateConfig() {
    Status result = checkAndLoad();
    std::fflush(stdout);
    return result;
}

}  // namespace mlf::commands
