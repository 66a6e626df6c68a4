// The reports of validate and check-connectivity go to the stream the
// command tree hands them, not to the process's standard output.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/root.h"
#include "support/process.h"

namespace mlf::commands {
namespace {

using test::TempDir;

// Port 1 on the loopback refuses at once: the probe fails without waiting.
const char* kForwarder =
    "forwarders:\n"
    "  app:\n"
    "    input: {type: file, path: /var/log/app.log}\n"
    "    output: {url: \"http://127.0.0.1:1/in\"}\n";

struct Outcome {
    bool ok = false;
    std::string report;  // what the command wrote to its stream
    std::string stdoutText;
};

Outcome runTree(const std::vector<std::string>& args) {
    auto root = newRootCmd("v0.0.0");
    std::ostringstream out;
    ::testing::internal::CaptureStdout();
    const Status st = execute(*root, args, out);
    return {st.has_value(), out.str(), ::testing::internal::GetCapturedStdout()};
}

TEST(CommandReportsTest, GoToTheStreamGiven) {
    TempDir dir;
    dir.write("morvane.conf", "log_level: info\n");
    dir.write("forwarders.d/app.yaml", kForwarder);
    const std::string config = "--config=" + dir.path();

    const struct {
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> lines;  // each must stand in the report
    } cases[] = {
        {{"validate", config},
         true,
         {"Validating configuration...\n", "Config directory: " + dir.path() + "\n", "\nConfiguration is valid\n",
          "    app: file /var/log/app.log -> http://127.0.0.1:1/in (buffer 3GB, the default, when full block)\n"}},
        {{"check-connectivity", config, "--timeout", "2s"},
         false,
         {"Testing connectivity to 1 destination(s)...\n\n", "[app] http://127.0.0.1:1/in\n",
          "    Failed: ", "Summary:\n  Success: 0\n  Failed:  1\n"}},
    };
    for (const auto& c : cases) {
        const Outcome o = runTree(c.args);
        EXPECT_EQ(o.ok, c.ok) << c.args.front();
        for (const std::string& line : c.lines) {
            EXPECT_NE(o.report.find(line), std::string::npos) << c.args.front() << " lacks " << line << "in:\n"
                                                              << o.report;
        }
        EXPECT_EQ(o.stdoutText, "") << c.args.front();
    }
    ::unsetenv("MORVANE_CONFIG");
}

}  // namespace
}  // namespace mlf::commands
