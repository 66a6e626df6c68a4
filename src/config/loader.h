// Reading the configuration directory: the main file and the forwarder files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/models.h"
#include "config/places.h"
#include "util/error.h"
#include "util/sha256.h"

namespace mlf {

// The forwarder directory was refused by the operating system.
class PermissionError final : public ErrorNode {
public:
    explicit PermissionError(std::string path) : path(std::move(path)) {}
    std::string message() const override;
    std::string path;
};

// True when a PermissionError is anywhere in the chain.
bool isPermissionError(const Error& err);

// What a load read and noticed; filled as far as the load got, whether or
// not it succeeded.
struct LoadReport {
    std::vector<std::string> files;       // the files read, in the order read
    std::vector<ConfigWarning> warnings;  // keys that no record defines, settings that ship more than meant
    ConfigPlaces places;                  // where every value is written
    // Every file read, in the order read, as its name (the last element of
    // its path), its size in decimal, a line break and its bytes: the digest
    // names the configuration as read, wherever the directory is.
    Sha256 contents;
};

// Reads, merges and validates the configuration. An empty configDir means
// product::configDir(). Every problem found is reported, not only the first:
// the files that can be read are all read, and every rule is checked.
Result<Config> load(std::string_view configDir = {}, LoadReport* report = nullptr);

// The main file's metrics_address as written (empty when it is not set),
// without checking the rest of the configuration.
Result<std::string> metricsAddressSetting(std::string_view configDir = {});

// The forwarder names that the configuration files define, valid or not,
// for shell completion; files that cannot be read or parsed are skipped.
std::vector<std::string> forwarderNames(std::string_view configDir = {});

}  // namespace mlf
