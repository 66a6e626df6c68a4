#include "config/product.h"
#include "config/loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "config/loader_steps.h"
#include "config/yaml_decode.h"
#include "util/sys_error.h"
#include "util/glob.h"
#include "util/paths.h"
#include "util/quote.h"

namespace mlf {

std::string PermissionError::message() const {
    return "permission denied reading " + Path + " (try running with sudo)";
}

bool IsPermissionError(const Error& err) { return find<PermissionError>(err) != nullptr; }

namespace {

Result<std::string> readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(sysError(errno, "open", path));
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return fail(sysError(saved, "read", path));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace

Result<Config> loadMainConfig(const std::string& path) {
    std::string text = TRY_WRAP(readWholeFile(path), "failed to read config file");
    return TRY_WRAP(decodeConfig(text), "failed to parse config");
}

Result<ForwarderMap> parseForwarderFile(const std::string& path) {
    std::string text = TRY_WRAP(readWholeFile(path), "failed to read file");
    ForwarderMap forwarders = TRY_WRAP(decodeForwarderFile(text), "failed to parse YAML");
    if (forwarders.empty()) {
        return fail(Error("no forwarders defined (check that the 'forwarders' key is present and spelled correctly)"));
    }
    return forwarders;
}

Result<ForwarderMap> loadForwarderConfigs(const std::string& forwardersDir) {
    // Opening is the test: a missing directory means no forwarder files.
    const int fd = ::open(forwardersDir.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return ForwarderMap{};
        if (err == EACCES || err == EPERM) {
            return fail(Error(std::make_shared<PermissionError>(forwardersDir)));
        }
        return fail(wrap(sysError(err, "open", forwardersDir), "failed to open forwarders.d directory"));
    }
    ::close(fd);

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
