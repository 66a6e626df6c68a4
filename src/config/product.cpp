#include "config/product.h"

#include <cstdlib>

#include "util/paths.h"

namespace mlf::product {
namespace {

// `name` inside MORVANE_CONFIG when that is set, else inside `fallbackDir`.
std::string place(std::string_view fallbackDir, std::string_view name) {
    const std::string dir = configEnv();
    return joinPath(dir.empty() ? fallbackDir : std::string_view(dir), name);
}

}  // namespace

std::string configEnv() {
    const char* v = std::getenv("MORVANE_CONFIG");
    return v ? std::string(v) : std::string();
}

std::string configDir() {
    std::string dir = configEnv();
    return dir.empty() ? std::string(DefaultConfigDir) : dir;
}

std::string vectorConfigPath() { return place(DefaultDataRoot, "vector.yaml"); }
std::string dataDir() { return place(DefaultDataRoot, "data"); }
std::string vectorLogPath() { return place(DefaultLogDir, "vector.log"); }
std::string pidFilePath() { return place(DefaultRunDir, "morvane-log-forwarder.pid"); }

}  // namespace mlf::product
