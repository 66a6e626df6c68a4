#include "config/loader.h"

#include <fcntl.h>

#include <cerrno>

#include "config/loader_steps.h"
#include "config/product.h"
#include "config/yaml_decode.h"
#include "util/fd.h"
#include "util/file.h"
#include "util/glob.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/sys_error.h"

namespace mlf {

std::string PermissionError::message() const {
    return "permission denied reading " + Path + " (try running with sudo)";
}

bool IsPermissionError(const Error& err) { return find<PermissionError>(err) != nullptr; }

Result<Config> loadMainConfig(const std::string& path) {
    std::string text = TRY_WRAP(readFile(path, MaxConfigFileBytes), "failed to read config file");
    // The main file's name is fixed, but its directory is the operator's
    // choice: the message names the file a reader error points into.
    return TRY_WRAP(decodeConfig(text), "failed to parse config: {}", path);
}

Result<ForwarderMap> parseForwarderFile(const std::string& path) {
    std::string text = TRY_WRAP(readFile(path, MaxConfigFileBytes), "failed to read file");
    ForwarderMap forwarders = TRY_WRAP(decodeForwarderFile(text), "failed to parse YAML");
    if (forwarders.empty()) {
        return fail(Error("no forwarders defined (check that the 'forwarders' key is present and spelled correctly)"));
    }
    return forwarders;
}

Result<ForwarderMap> loadForwarderConfigs(const std::string& forwardersDir) {
    // Opening is the test: a missing directory means no forwarder files.
    // O_NONBLOCK: a FIFO in its place must not wait for a writer (it then
    // holds no files, like a regular file of that name); O_NOCTTY: a
    // terminal in its place must not become ours.
    Fd dir(::open(forwardersDir.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!dir) {
        const int err = errno;
        if (err == ENOENT) return ForwarderMap{};
        if (err == EACCES || err == EPERM) {
            return fail(Error(std::make_shared<PermissionError>(forwardersDir)));
        }
        return fail(wrap(sysError(err, "open", forwardersDir), "failed to open forwarders.d directory"));
    }
    dir.reset();

    std::vector<std::string> files;
    for (const char* suffix : {"*.yaml", "*.yml"}) {
        auto group = TRY_WRAP(glob(joinPath(forwardersDir, suffix)), "failed to glob forwarder configs");
        files.insert(files.end(), group.begin(), group.end());
    }

    ForwarderMap all;
    for (const std::string& file : files) {
        ForwarderMap forwarders = TRY_WRAP(parseForwarderFile(file), "failed to parse {}", file);
        for (auto& [name, forwarder] : forwarders) {
            if (all.contains(name)) return fail(makeError("duplicate forwarder name {} in {}", quote(name), file));
            all.emplace(name, std::move(forwarder));
        }
    }
    return all;
}

Result<Config> Load(std::string_view configDir) {
    const std::string dir = configDir.empty() ? product::configDir() : std::string(configDir);

    Config cfg = TRY_WRAP(loadMainConfig(joinPath(dir, "morvane.conf")), "failed to load main config");
    ForwarderMap fromFiles =
        TRY_WRAP(loadForwarderConfigs(joinPath(dir, "forwarders.d")), "failed to load forwarder configs");

    for (auto& [name, forwarder] : fromFiles) {
        if (cfg.Forwarders.contains(name)) return fail(makeError("duplicate forwarder name {}", quote(name)));
        cfg.Forwarders.emplace(name, std::move(forwarder));
    }

    TRY_WRAP(cfg.Validate(), "config validation failed");
    return cfg;
}

}  // namespace mlf
