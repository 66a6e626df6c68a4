// The diagnostics command through the built executable: one archive with
// every file the manifest lists and not one of the secrets planted in the
// configuration, the environment and the collector's log.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_collector.h"
#include "support/process.h"
#include "support/unprivileged.h"

namespace mlf::test {
namespace {

namespace fs = std::filesystem;

// Each planted secret differs from the others and carries characters that change under encoding.
// This one has "/" and "+", and EnvToken has quotes, so the JSON-escaped and slash-escaped forms
// searched for differ from the plain text.
const std::string LiteralToken = "lit-Secret/Token+1";
const std::string EnvToken = "env-secret-\"quoted\"-2";
const std::string UrlPassword = "url-pass-3";
const std::string QuerySecret = "query-sig-4";
const std::string FileToken = "file-token-5";
const std::string ProxyPassword = "proxy-pass-6";

// Encodes with the standard alphabet, three input bytes to four characters, and never adds "="
// padding. For "abcd" the loop turns "abc" into four characters and stops at i = 3, since 3 + 2 is
// not below 4; the tail then adds two characters for "d", six in all.
std::string base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The test i + 2 < size lets in only complete triples. One or two leftover bytes go to the
    // tail below, and an empty input gives an empty string.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n =
            (unsigned(uint8_t(bytes[i])) << 16) | (unsigned(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    // A one-byte tail gives two characters and a two-byte tail gives three. These are the
    // characters that come before the padding in the padded form.
    if (i < bytes.size()) {
        unsigned n = unsigned(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= unsigned(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (i + 1 < bytes.size()) out += alphabet[(n >> 6) & 63];
    }
    return out;
}

// Every form in which a planted secret could be found: as it is, JSON-escaped
// (with and without "/" escaped) and base64 without padding (a prefix of any
// padded form).
std::vector<std::string> searchedForms(const std::vector<std::string>& secrets) {
    std::vector<std::string> forms;
    for (const std::string& s : secrets) {
        forms.push_back(s);
        // dump() returns the string quoted and escaped, so substr drops the outer quotes. For
        // EnvToken the inner quotes come out as \" in this form.
        const std::string json = nlohmann::json(s).dump();
        forms.push_back(json.substr(1, json.size() - 2));
        // The library leaves "/" unescaped, so this form writes each "/" as \/ as well. It is
        // built from the JSON form just pushed, so a secret holding both quotes and slashes is
        // searched with both escapes at once.
        std::string slashed;
        for (char c : forms.back()) slashed += c == '/' ? std::string("\\/") : std::string(1, c);
        forms.push_back(slashed);
        forms.push_back(base64(s));
    }
    return forms;
}

// Lays out one configuration directory whose files and collector log plant every secret above. The
// secrets reach the configuration three ways: written inline, referenced through an environment
// variable, and read from a file.
class DiagnosticsEnv {
public:
    // fake is built from dir.path(), which works only because dir is declared before fake. Members
    // are built in declaration order, so swapping the two fields would pass an unbuilt directory.
    DiagnosticsEnv() : fake(dir.path()) {
        // The main file plants the proxy password as the user part of the https proxy URL.
        dir.write("conf/morvane.conf",
                  "log_level: info\nproxy: {https: \"http://probe:" + ProxyPassword + "@127.0.0.1:3128\"}\n");
        // chmod sets 0600 exactly, whatever the process umask, so the token file has owner-only
        // permissions.
        const std::string tokenFile = dir.write("secrets/app_token", FileToken + "\n", 0600);
        ::chmod(tokenFile.c_str(), 0600);
        // All three forwarders share this input line; only their outputs differ.
        const std::string input = "    input: {type: file, path: /var/log/dpkg.log}\n";
        // literal puts a password in the URL's user part, a signature in its query and a bearer
        // token inline. referenced names ${MLF_DIAG_TOKEN}, whose value comes only from the
        // environment options() sets. fromfile points at the owner-only token file.
        dir.write("conf/forwarders.d/app.yaml",
                  "forwarders:\n"
                  "  literal:\n" +
                      input +
                      "    output:\n"
                      "      url: https://collector:" +
                      UrlPassword + "@127.0.0.1:9/in?sig=" + QuerySecret +
                      "\n"
                      "      auth:\n"
                      "        type: bearer\n"
                      "        token: \"" +
                      LiteralToken +
                      "\"\n"
                      "  referenced:\n" +
                      input +
                      "    output:\n"
                      "      url: https://127.0.0.1:9/b\n"
                      "      auth: {type: bearer, token: \"${MLF_DIAG_TOKEN}\"}\n"
                      "  fromfile:\n" +
                      input + "    output: {url: \"https://127.0.0.1:9/c\", auth: {type: bearer, token: {file: " +
                      tokenFile + "}}}\n");
        // What the collector might say: the resolved token in a header, in a
        // JSON record as it is and in base64, and a request line.
        dir.write("conf/vector.log",
                  "2026-12-18T01:00:00Z ERROR sink{id=morvane_sink_referenced}: request failed "
                  "authorization: Bearer " +
                      EnvToken +
                      "\n"
                      "2026-12-18T01:00:01Z WARN retrying with token " +
                      LiteralToken +
                      "\n"
                      "{\"message\":\"sent\",\"header\":" +
                      nlohmann::json("Bearer " + EnvToken).dump() + ",\"value\":" + nlohmann::json(EnvToken).dump() +
                      ",\"encoded\":\"" + base64(EnvToken) +
                      "\"}\n"
                      "2026-12-18T01:00:02Z INFO POST https://127.0.0.1:9/in?sig=" +
                      QuerySecret + " 503\n" + "2026-12-18T01:00:03Z WARN sink{id=morvane_sink_fromfile}: sent " +
                      FileToken + " through proxy with " + ProxyPassword + "\n");
        // A state file that cannot be read for redaction.
        EXPECT_EQ(mkfifo(dir.sub("conf/state.json").c_str(), 0600), 0);
    }

    // withToken false leaves MLF_DIAG_TOKEN unset, so the referenced forwarder's token has no
    // value anywhere; FailsClosed relies on this. The working directory is out, where an archive
    // written without -o lands. Each test creates out before running.
    RunOptions options(bool withToken = true) const {
        RunOptions o;
        o.env = {{"MORVANE_CONFIG", dir.sub("conf")}, {"VECTOR_PATH", fake.path()}};
        if (withToken) o.env["MLF_DIAG_TOKEN"] = EnvToken;
        o.cwd = dir.sub("out");
        o.timeout = std::chrono::seconds(60);
        return o;
    }

    TempDir dir;
    FakeCollector fake;
};

// The SHA-256 of `text` as the system's sha256sum computes it.
std::string sha256sum(const std::string& text) {
    // The text goes in on standard input, so the output line is the hex digest, then spaces and
    // "-". Everything before the first space is the digest, which the manifest check compares with
    // each sha256 field.
    RunOptions o;
    o.stdinText = text;
    const RunResult r = run({"sha256sum"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
}

// The archive's files by name (below its one top directory), read after
// extracting it with the system tar.
std::map<std::string, std::string> extract(const std::string& archive, const TempDir& into) {
    // The archive is expected to keep everything below one top-level directory, which the loop
    // below strips from each name.
    RunResult r = run({"tar", "-xzf", archive, "-C", into.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(into.path())) {
        if (!entry.is_regular_file()) continue;
        // The first path part, the archive's top directory, is cut off: "top/config/a.yaml"
        // becomes "config/a.yaml". A file at the top level has no slash, so find returns npos;
        // npos + 1 wraps to 0 and the whole name is kept.
        const std::string relative = fs::relative(entry.path(), into.path()).string();
        const size_t slash = relative.find('/');
        files[relative.substr(slash + 1)] = readFile(entry.path().string());
    }
    return files;
}

TEST(Diagnostics, ArchiveHoldsNoSecretAndListsEveryFile) {
    DiagnosticsEnv env;
    fs::create_directories(env.dir.sub("out"));
    // The --since value comes back as journal_since in the manifest, which is checked at the end.
    const RunResult r = runForwarder({"diagnostics", "--since", "2h"}, env.options());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // An empty stderr means the unreadable state file is reported only through the manifest's
    // left_out list.
    EXPECT_EQ(r.err, "");

    // One archive in the current directory, named after the host and time, mode 0600.
    std::vector<std::string> made;
    // Listing the whole directory also catches any staging directory or temporary file left beside
    // the archive.
    for (const auto& entry : fs::directory_iterator(env.dir.sub("out"))) made.push_back(entry.path().string());
    ASSERT_EQ(made.size(), 1u) << "only the archive is left in the directory";
    const std::string archive = made[0];
    EXPECT_TRUE(fs::path(archive).filename().string().starts_with("morvane-diagnostics-")) << archive;
    EXPECT_TRUE(archive.ends_with("Z.tar.gz")) << archive;
    struct stat st {};
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(r.out.find("Wrote " + archive + " ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("review it before sharing"), std::string::npos) << r.out;

    TempDir unpacked;
    const auto files = extract(archive, unpacked);
    // These names are a minimum. Any extra file must still pass the secret search and the manifest
    // comparison below.
    for (const char* name : {"manifest.json", "versions.txt", "config/morvane.conf", "config/forwarders.d/app.yaml",
                             "vector.yaml", "validate.txt", "status.json", "vector.log"}) {
        EXPECT_TRUE(files.contains(name)) << name;
    }

    // No planted secret in any form in any file.
    for (const std::string& form :
         searchedForms({LiteralToken, EnvToken, UrlPassword, QuerySecret, FileToken, ProxyPassword})) {
        // Every form of every secret is searched in every file with no exemption, the manifest
        // itself included.
        for (const auto& [name, text] : files) {
            EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << name << ":\n" << text;
        }
    }
    // What stands in their place, and what is kept.
    const std::string& log = files.at("vector.log");
    // Replacement keeps the surrounding text: the literal token and the query signature become
    // [REDACTED] in place, and the 503 after the URL stays.
    EXPECT_NE(log.find("retrying with token [REDACTED]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("https://127.0.0.1:9/in?sig=[REDACTED] 503"), std::string::npos) << log;
    const std::string& yaml = files.at("config/forwarders.d/app.yaml");
    // In the copied forwarder file both the URL's user part and the sig value are replaced. The
    // ${MLF_DIAG_TOKEN} reference checked next stays, since it names a variable rather than
    // holding its value.
    EXPECT_NE(yaml.find("url: https://[REDACTED]@127.0.0.1:9/in?sig=[REDACTED]\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("token: \"${MLF_DIAG_TOKEN}\""), std::string::npos) << yaml;
    EXPECT_NE(files.at("versions.txt").find("program: morvane-log-forwarder v0.1.1\n"), std::string::npos);
    EXPECT_NE(files.at("validate.txt").find("Configuration is valid\n"), std::string::npos) << files.at("validate.txt");
    // Called with nullptr and false, parse does not throw on bad input but returns a discarded
    // value, which is_object rejects.
    EXPECT_TRUE(nlohmann::json::parse(files.at("status.json"), nullptr, false).is_object()) << files.at("status.json");

    // The manifest lists every other file with its size and hash, and what was left out.
    const auto manifest = nlohmann::json::parse(files.at("manifest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object()) << files.at("manifest.json");
    std::set<std::string> listed;
    size_t logRedactions = 0;
    // Each entry must exist in the archive with the same byte size and the digest sha256sum
    // computes. Redaction counts are summed only for the log entry.
    for (const auto& f : manifest.at("files")) {
        const std::string name = f.at("name");
        listed.insert(name);
        ASSERT_TRUE(files.contains(name)) << name << " is listed but not in the archive";
        EXPECT_EQ(f.at("size").get<size_t>(), files.at(name).size()) << name;
        EXPECT_EQ(f.at("sha256").get<std::string>(), sha256sum(files.at(name))) << name;
        if (name == "vector.log") {
            // redacted maps each kind to a count; the counts are added whatever the kind is
            // called.
            for (const auto& [kind, n] : f.at("redacted").items()) logRedactions += n.get<size_t>();
        }
    }
    // The manifest does not list itself, so it is dropped before comparing. The sets must match
    // exactly: an archive file missing from the manifest fails just as a listed file missing from
    // the archive does.
    std::set<std::string> inArchive;
    for (const auto& [name, text] : files) {
        if (name != "manifest.json") inArchive.insert(name);
    }
    EXPECT_EQ(listed, inArchive);
    // The planted log holds eight occurrences: the env token in the header line, three in the JSON
    // record (header, value and base64), and one each of the literal token, the query signature,
    // the file token and the proxy password. At least five must be counted.
    EXPECT_GE(logRedactions, 5u) << files.at("manifest.json");
    bool stateListed = false;
    // Anything left out must be absent from the archive. The FIFO state.json must appear here with
    // its full source path and the given reason prefix.
    for (const auto& o : manifest.at("left_out")) {
        EXPECT_FALSE(files.contains(o.at("name").get<std::string>())) << o.dump();
        if (o.at("name") == "state.json") {
            stateListed = true;
            EXPECT_EQ(o.at("source").get<std::string>(), env.dir.sub("conf/state.json"));
            EXPECT_TRUE(o.at("reason").get<std::string>().starts_with("cannot be read for redaction: ")) << o.dump();
        }
    }
    EXPECT_TRUE(stateListed) << files.at("manifest.json");
    EXPECT_EQ(manifest.at("journal_since"), "2h");
}

// The three blocks run in order over one out directory. The first writes bundle.tar.gz, the second
// needs it to exist, and the final listing expects it as the only entry, so the bad --since run
// must not leave other.tar.gz behind.
TEST(Diagnostics, FailsClosed) {
    DiagnosticsEnv env;
    fs::create_directories(env.dir.sub("out"));
    {
        SCOPED_TRACE("a token variable whose value is nowhere: the logs that may hold it are left out");
        // -o takes a name relative to the working directory, so the archive appears as
        // out/bundle.tar.gz.
        const RunResult r = runForwarder({"diagnostics", "-o", "bundle.tar.gz"}, env.options(false));
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        TempDir unpacked;
        const auto files = extract(env.dir.sub("out/bundle.tar.gz"), unpacked);
        EXPECT_FALSE(files.contains("vector.log"));
        const auto manifest = nlohmann::json::parse(files.at("manifest.json"));
        bool logListed = false;
        for (const auto& o : manifest.at("left_out")) {
            if (o.at("name") != "vector.log") continue;
            logListed = true;
            // The reason must name the unresolved reference by its ${MLF_DIAG_TOKEN} text.
            EXPECT_NE(o.at("reason").get<std::string>().find("${MLF_DIAG_TOKEN}"), std::string::npos) << o.dump();
        }
        EXPECT_TRUE(logListed) << manifest.dump(2);
        // Without the log, no form of any secret may appear in the rest, including the inline
        // token and the URL secrets.
        for (const std::string& form :
             searchedForms({LiteralToken, EnvToken, UrlPassword, QuerySecret, FileToken, ProxyPassword})) {
            for (const auto& [name, text] : files) EXPECT_EQ(text.find(form), std::string::npos) << name;
        }
    }
    {
        SCOPED_TRACE("an archive that exists is not replaced");
        const std::string before = readFile(env.dir.sub("out/bundle.tar.gz"));
        const RunResult r = runForwarder({"diagnostics", "-o", "bundle.tar.gz"}, env.options());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
        // The bytes are compared, so any rewrite that changes the archive fails here.
        EXPECT_EQ(readFile(env.dir.sub("out/bundle.tar.gz")), before);
    }
    {
        SCOPED_TRACE("a bad --since writes nothing");
        const RunResult r = runForwarder({"diagnostics", "-o", "other.tar.gz", "--since", "yesterday"}, env.options());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("--since"), std::string::npos) << r.err;
    }
    // Nothing but the one archive is left behind: no staging directory, no partial file.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(env.dir.sub("out"))) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"bundle.tar.gz"});
}

// Run by a user who cannot read a forwarder file: the file is left out and
// listed, and so are the logs, which could hold the tokens it keeps.
TEST(Diagnostics, UnreadableForwarderFileLeavesTheLogsOut) {
    DiagnosticsEnv env;
    fs::create_directories(env.dir.sub("out"));
    // The empty name is the temporary directory itself. Every directory on the way gets 0755 so
    // the unprivileged user can enter it, and out gets 0777 so it can write the archive there.
    for (const char* dir : {"", "conf", "conf/forwarders.d", "out"}) {
        ASSERT_EQ(chmod(env.dir.sub(dir).c_str(), std::string(dir) == "out" ? 0777 : 0755), 0) << dir;
    }
    // Only app.yaml is owner-only. The log and the main file stay readable by others, so the log
    // is left out because of what app.yaml might hold, not because of its own permissions.
    ASSERT_EQ(chmod(env.dir.sub("conf/forwarders.d/app.yaml").c_str(), 0600), 0);
    ASSERT_EQ(chmod(env.dir.sub("conf/vector.log").c_str(), 0644), 0);
    ASSERT_EQ(chmod(env.dir.sub("conf/morvane.conf").c_str(), 0644), 0);
    const ReachableBinary binary;
    RunOptions options = env.options();
    options.env["VECTOR_PATH"] = std::nullopt;
    // The lambda's string is the child's result. A non-root child that can still read app.yaml
    // returns "readable", which fails the comparison below with that value shown.
    auto code = runUnprivileged([&] {
        if (geteuid() != 0 && access(env.dir.sub("conf/forwarders.d/app.yaml").c_str(), R_OK) == 0) {
            return std::string("readable");
        }
        const RunResult r = run({binary.path(), "diagnostics", "-o", "bundle.tar.gz"}, options);
        return std::to_string(r.exitCode) + " " + r.err;
    });
    ASSERT_TRUE(code.has_value()) << "the unprivileged child failed";
    // "0 " is an exit code of 0 followed by an empty stderr.
    ASSERT_EQ(*code, "0 ");

    TempDir unpacked;
    const auto files = extract(env.dir.sub("out/bundle.tar.gz"), unpacked);
    EXPECT_FALSE(files.contains("config/forwarders.d/app.yaml"));
    EXPECT_FALSE(files.contains("vector.log"));
    EXPECT_TRUE(files.contains("config/morvane.conf"));
    const auto manifest = nlohmann::json::parse(files.at("manifest.json"));
    std::map<std::string, std::string> reasons;
    // operator[] inserts an empty string for a name missing from left_out, so a missing entry
    // fails the starts_with and find checks instead of throwing.
    for (const auto& o : manifest.at("left_out")) reasons[o.at("name")] = o.at("reason");
    EXPECT_TRUE(reasons["config/forwarders.d/app.yaml"].starts_with("cannot be read for redaction: "))
        << manifest.dump(2);
    EXPECT_NE(reasons["config/forwarders.d/app.yaml"].find("permission denied"), std::string::npos);
    // The log's reason must name the unreadable file's full path followed by " are unknown".
    EXPECT_NE(reasons["vector.log"].find(env.dir.sub("conf/forwarders.d/app.yaml") + " are unknown"), std::string::npos)
        << reasons["vector.log"];
    for (const std::string& form :
         searchedForms({LiteralToken, EnvToken, UrlPassword, QuerySecret, FileToken, ProxyPassword})) {
        for (const auto& [name, text] : files) EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << name;
    }
}

// A configuration with journal forwarders gets the journal's host check as
// start judges it, with who was checked.
TEST(Diagnostics, JournalForwardersHostCheck) {
    // Three journald forwarders cover the system journal, a journal_directory that exists and one
    // that does not.
    TempDir dir;
    FakeCollector fake(dir.path());
    fs::create_directories(dir.sub("out"));
    fs::create_directories(dir.sub("journal"));
    dir.write("conf/morvane.conf", "log_level: info\n");
    dir.write("conf/forwarders.d/j.yaml",
              "forwarders:\n"
              "  system:\n"
              "    input: {type: journald, units: [ssh]}\n"
              "    output: {url: \"https://127.0.0.1:9/in\"}\n"
              "  kept:\n"
              "    input: {type: journald, units: [ssh], journal_directory: " +
                  dir.sub("journal") +
                  "}\n"
                  "    output: {url: \"https://127.0.0.1:9/in\"}\n"
                  "  gone:\n"
                  "    input: {type: journald, units: [ssh], journal_directory: " +
                  dir.sub("none") +
                  "}\n"
                  "    output: {url: \"https://127.0.0.1:9/in\"}\n");
    RunOptions o;
    // PATH is fixed to /usr/bin:/bin, so journalctl is found at /usr/bin/journalctl, as the report
    // line checked below expects.
    o.env = {{"MORVANE_CONFIG", dir.sub("conf")}, {"VECTOR_PATH", fake.path()}, {"PATH", "/usr/bin:/bin"}};
    o.cwd = dir.sub("out");
    o.timeout = std::chrono::seconds(60);
    // --output is given an absolute path here, where the other tests use -o with a relative name.
    const RunResult r = runForwarder({"diagnostics", "--output", dir.sub("out/d.tar.gz")}, o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    TempDir unpacked;
    const auto files = extract(dir.sub("out/d.tar.gz"), unpacked);
    ASSERT_TRUE(files.contains("journal-access.txt"));
    const std::string& text = files.at("journal-access.txt");
    // The report starts with the effective uid of this test process, since the command runs as the
    // same user.
    EXPECT_TRUE(text.starts_with("checked as uid " + std::to_string(::geteuid()) + ", groups ")) << text;
    EXPECT_NE(text.find("\njournalctl: /usr/bin/journalctl\n"), std::string::npos) << text;
    // For the missing directory the path appears twice: in the forwarder's heading and in the
    // error that follows.
    EXPECT_NE(text.find("forwarder \"gone\" (journal_directory " + dir.sub("none") +
                        "): journal directory does not exist: " + dir.sub("none") + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("forwarder \"kept\" (journal_directory " + dir.sub("journal") + "): can read the journal\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("forwarder \"system\" (the system journal): can read the journal\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace mlf::test
