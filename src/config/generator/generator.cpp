#include "config/generator/generator.h"

#include "util/paths.h"

namespace mlf {

std::string GetDataDir() {
    const std::string dir = morvaneConfigEnv();
    if (dir.empty()) return joinPath(DefaultDataRoot, "data");
    return joinPath(dir, "data");
}

std::string GetVectorConfigPath() {
    const std::string dir = morvaneConfigEnv();
    if (dir.empty()) return joinPath(DefaultDataRoot, "vector.yaml");
    return joinPath(dir, "vector.yaml");
}

Result<std::string> GenerateVectorConfig(const Config&) {
    return fail(Error("failed to generate Vector config: not implemented"));
}

Result<std::string> WriteVectorConfigFile(const Config& cfg) {
    auto text = GenerateVectorConfig(cfg);
    if (!text) return fail(std::move(text).error());
    return fail(Error("not implemented"));
}

}  // namespace mlf
