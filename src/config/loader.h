// Reading the configuration directory: the main file and the forwarder files.
#pragma once

#include <string>
#include <string_view>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// The forwarder directory was refused by the operating system.
class PermissionError final : public ErrorNode {
public:
    explicit PermissionError(std::string path) : Path(std::move(path)) {}
    std::string message() const override;
    std::string Path;
};

// True when a PermissionError is anywhere in the chain.
bool IsPermissionError(const Error& err);

// Reads, merges and validates the configuration. An empty configDir means
// product::configDir().
Result<Config> Load(std::string_view configDir = {});

}  // namespace mlf
