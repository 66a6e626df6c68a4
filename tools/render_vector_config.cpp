// Prints the collector configuration that `start` would write for the
// configuration in MORVANE_CONFIG, without writing it. Used by the demo.
#include <cstdio>

#include "config/generator/generator.h"
#include "config/loader.h"
#include "version.h"

int main() {
    mlf::AgentVersion = MLF_VERSION;
    auto cfg = mlf::Load();
    if (!cfg) {
        std::fprintf(stderr, "failed to load config: %s\n", cfg.error().message().c_str());
        return 1;
    }
    auto text = mlf::GenerateVectorConfig(*cfg, {.release = {0, 58}});
    if (!text) {
        std::fprintf(stderr, "failed to generate Vector config: %s\n", text.error().message().c_str());
        return 1;
    }
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
}
