// `diagnostics`: one archive for a support call, holding what an operator
// would otherwise collect by hand (versions, the configuration and the
// document made from it, validate and status, the collector's log, the unit's
// journal and state, disk space), every file scrubbed of secrets first. It
// writes a local file and sends nothing anywhere.
//
// Redaction fails closed: the secrets are gathered before anything is
// written (literal tokens, the values of the variables tokens reference,
// from every environment they may come from), every member goes through
// redactCredentials, and a member that cannot be read or whose secrets cannot
// all be known is left out and named in the manifest with the reason.
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "commands/handlers.h"
#include "config/journal_access.h"
#include "config/loader.h"
#include "config/product.h"
#include "process/pid_file.h"
#include "process/run.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/file.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/sha256.h"
#include "util/strings.h"
#include "util/sys_error.h"
#include "util/write_file.h"
#include "vector/vector.h"
#include "version.h"

extern char** environ;

namespace mlf::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t KiB = 1024;
constexpr size_t MiB = KiB * KiB;
constexpr size_t MaxFileBytes = 16 * MiB;  // a configuration file or state file read whole
constexpr size_t VectorLogTailBytes = 16 * MiB;
constexpr size_t VectorLogLines = 1000;
constexpr size_t JournalBytes = 16 * MiB;
constexpr size_t MaxDataEntries = 100000;  // directory entries walked for the buffer sizes

// Environment entries as NAME -> values seen (a name may differ between the
// shell, the service and the running daemon).
using Environments = std::multimap<std::string, std::string>;

void addEntries(Environments* envs, std::string_view text, char separator) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string value(entry.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string name(entry.substr(0, eq));
        if (name.starts_with("export ")) name = name.substr(7);
        envs->emplace(std::move(name), std::move(value));
    }
}

// The first of the usual places where a system program is, or empty.
std::string systemProgram(std::string_view name) {
    for (std::string_view dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string path = std::string(dir) + std::string(name);
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

Result<std::string> runProgram(std::string_view name, std::vector<std::string> args, size_t outputLimit,
                               std::chrono::milliseconds timeout) {
    const std::string path = systemProgram(name);
    if (path.empty()) return fail(makeError("{} is not installed", name));
    process::ChildSpec spec;
    spec.path = path;
    spec.args = std::move(args);
    spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0"};
    process::RunLimits limits;
    limits.outputLimit = outputLimit;
    limits.timeout = timeout;
    auto out = process::runCaptured(std::move(spec), limits);
    if (!out) return fail(wrapf(out.error(), "{}", path));
    return out;
}

std::string serviceUnit() { return std::string(product::ServiceName) + ".service"; }

// What the service's unit names for its environment: its Environment= lines
// and the files of its EnvironmentFile= lines. Empty when systemd cannot say.
void addServiceEnvironment(Environments* envs, std::vector<std::string>* notes) {
    auto shown = runProgram("systemctl", {"show", serviceUnit(), "--property=Environment,EnvironmentFiles"}, MiB, 10s);
    if (!shown) {
        notes->push_back("the service's environment: " + shown.error().message());
        return;
    }
    std::istringstream lines(*shown);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Environment=")) {
            // Entries separated by spaces; a value holding spaces is shown quoted
            // and is then taken in part, which only adds secrets.
            addEntries(envs, std::string_view(line).substr(12), ' ');
        } else if (line.starts_with("EnvironmentFiles=")) {
            std::string file = line.substr(17, line.find(' ', 17) - 17);
            if (file.starts_with('-')) file = file.substr(1);
            if (file.empty()) continue;
            auto text = readFile(file, MaxFileBytes);
            if (!text) {
                notes->push_back(fmt::format("the service's environment file {}: {}", file, text.error().message()));
                continue;
            }
            addEntries(envs, *text, '\n');
        }
    }
}

void addProcessEnvironment(Environments* envs, pid_t pid, std::vector<std::string>* notes) {
    const std::string path = fmt::format("/proc/{}/environ", pid);
    auto text = readFile(path, MaxFileBytes);
    if (!text) {
        // /proc files report size 0 and are refused as empty by no one; a
        // failure here is a real one (another user's process).
        notes->push_back(fmt::format("the environment of process {}: {}", pid, text.error().message()));
        return;
    }
    addEntries(envs, *text, '\0');
}

// Names that hold secrets by convention, whether or not a token names them.
bool soundsSecret(std::string_view name) {
    static const RE2 pattern(R"((?i)(TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL|API_?KEY|ACCESS_KEY|PRIVATE_KEY))");
    return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), pattern);
}

// What to redact, and what could not be known.
struct Secrets {
    std::vector<std::string> values;
    std::set<std::string> unresolved;  // variables a token names whose value was found nowhere
    // Configuration files or directories that could not be read: the tokens
    // they hold are unknown.
    std::vector<std::string> unreadConfig;
    std::vector<std::string> notes;  // environments that could not be read
};

// The configuration files as they are on disk: those the loader read, and
// the main file and forwarder files of the directory even when loading
// stopped before them.
std::vector<std::string> configFiles(const std::string& dir, const LoadReport& report,
                                     std::vector<std::string>* unreadDirs) {
    std::vector<std::string> files = report.files;
    auto add = [&](const std::string& path) {
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    };
    add(product::mainFileIn(dir));
    std::error_code ec;
    std::vector<std::string> found;
    const std::string forwardersDir = product::forwardersDirIn(dir);
    for (const auto& entry : fs::directory_iterator(forwardersDir, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".yaml" || ext == ".yml") found.push_back(entry.path().string());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) unreadDirs->push_back(forwardersDir);
    std::sort(found.begin(), found.end());
    for (const auto& f : found) add(f);
    return files;
}

Secrets gatherSecrets(const product::Places& places, const Result<Config>& cfg,
                      const std::map<std::string, std::string>& rawFiles) {
    Secrets s;
    std::set<std::string> names;
    auto consider = [&](const std::string& token) {
        static const RE2 reference(R"(^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$)");
        std::string name;
        if (RE2::FullMatch(token, reference, &name)) {
            names.insert(name);
        } else if (!token.empty()) {
            s.values.push_back(token);
        }
    };
    // A secret read from a file is redacted by its value, and a proxy URL
    // by its credentials alone too.
    auto considerSecret = [&](const SecretSource& secret) {
        std::string value;
        if (const std::string* text = secret.written()) {
            consider(*text);
            value = *text;
        } else if (auto read = resolveSecret(secret)) {
            value = *read;
            s.values.push_back(value);
        }
        if (std::string_view info = userInfoOf(value); !info.empty()) {
            s.values.emplace_back(info);
            if (const size_t colon = info.find(':'); colon != std::string_view::npos && colon + 1 < info.size()) {
                s.values.emplace_back(info.substr(colon + 1));
            }
        }
    };
    auto considerProxy = [&](const ProxySettings& proxy) {
        if (proxy.http) considerSecret(*proxy.http);
        if (proxy.https) considerSecret(*proxy.https);
    };
    if (cfg) {
        if (cfg->proxy) considerProxy(*cfg->proxy);
        for (const auto& [name, forwarder] : cfg->forwarders) {
            if (!forwarder) continue;
            if (const auto* http = std::get_if<HttpOutput>(&forwarder->output.destination)) {
                if (http->auth) considerSecret(http->auth->token);
                if (http->tls && http->tls->keyPass) considerSecret(*http->tls->keyPass);
            }
            if (forwarder->input.tls && forwarder->input.tls->keyPass) considerSecret(*forwarder->input.tls->keyPass);
            if (const auto* own = std::get_if<ProxySettings>(&forwarder->output.proxy)) considerProxy(*own);
        }
    }
    // The files as written, whether or not they load: every token value and
    // every variable reference in them.
    static const RE2 tokenValue(R"((?m)^[ \t]*-?[ \t]*["']?token["']?[ \t]*:[ \t]*["']?([^"'\s#]+))");
    static const RE2 reference(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\})");
    for (const auto& [path, text] : rawFiles) {
        re2::StringPiece in(text);
        std::string value;
        while (RE2::FindAndConsume(&in, tokenValue, &value)) consider(value);
        in = re2::StringPiece(text);
        while (RE2::FindAndConsume(&in, reference, &value)) names.insert(value);
    }

    Environments envs;
    for (char** e = environ; *e != nullptr; ++e) addEntries(&envs, *e, '\0');
    addServiceEnvironment(&envs, &s.notes);
    if (auto state = process::inspectPidFile(places.pidFilePath()); state && state->locked) {
        addProcessEnvironment(&envs, state->daemon, &s.notes);
        if (state->collector) addProcessEnvironment(&envs, *state->collector, &s.notes);
    }
    for (const std::string& name : names) {
        auto [first, last] = envs.equal_range(name);
        if (first == last) s.unresolved.insert(name);
        for (auto it = first; it != last; ++it) {
            if (!it->second.empty()) s.values.push_back(it->second);
        }
    }
    for (const auto& [name, value] : envs) {
        if (value.size() >= 6 && soundsSecret(name)) s.values.push_back(value);
    }
    s.values = secretForms(s.values);
    return s;
}

std::string utcStamp(std::time_t t, const char* format) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string hostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "unknown";
    std::string name;
    for (const char* p = buf; *p != '\0'; ++p) {
        const bool ok = std::isalnum(static_cast<unsigned char>(*p)) != 0 || *p == '-' || *p == '.' || *p == '_';
        name += ok ? *p : '_';
    }
    return name.empty() ? "unknown" : name;
}

// The files of the archive, each redacted as it is added.
class Bundle {
public:
    explicit Bundle(Secrets secrets) : secrets_(std::move(secrets)) {}

    void add(std::string name, std::string source, std::string_view text) {
        RedactionCounts counts;
        std::string redacted = redactCredentials(text, secrets_.values, &counts);
        members_.push_back({std::move(name), std::move(source), std::move(redacted), counts});
    }
    void leaveOut(std::string name, std::string source, std::string_view reason) {
        leftOut_.push_back({std::move(name), std::move(source), redactCredentials(reason, secrets_.values)});
    }
    // A file that may hold a token in the form the collector or the daemon
    // uses it: left out when the value of a referenced variable is unknown.
    void addScrubbed(std::string name, std::string source, std::string_view text) {
        if (!secrets_.unreadConfig.empty()) {
            std::string list;
            for (const auto& f : secrets_.unreadConfig) list += (list.empty() ? "" : ", ") + f;
            leaveOut(std::move(name), std::move(source),
                     "the tokens of " + list +
                         " are unknown, as it could not be read, so the file cannot be "
                         "cleared of them");
            return;
        }
        if (!secrets_.unresolved.empty()) {
            std::string list;
            for (const auto& n : secrets_.unresolved) list += (list.empty() ? "" : ", ") + ("${" + n + "}");
            leaveOut(std::move(name), std::move(source),
                     "the value of " + list +
                         " was found in no environment this command can read, so the file "
                         "cannot be cleared of it");
            return;
        }
        add(std::move(name), std::move(source), text);
    }

    std::string manifest(const std::string& created, const std::string& since) const {
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const Member& m : members_) {
            Sha256 digest;
            digest.update(m.text);
            nlohmann::ordered_json redactions = nlohmann::ordered_json::object();
            auto count = [&](const char* kind, size_t n) {
                if (n > 0) redactions[kind] = n;
            };
            count("secret values", m.counts.secretValues);
            count("URL user information", m.counts.urlUserInfo);
            count("URL query values", m.counts.urlQueryValues);
            count("Authorization values", m.counts.authorization);
            count("bearer tokens", m.counts.bearer);
            count("token keys", m.counts.tokenKeys);
            files.push_back({{"name", m.name},
                             {"source", m.source},
                             {"size", m.text.size()},
                             {"sha256", digest.hexDigest()},
                             {"redacted", redactions}});
        }
        nlohmann::ordered_json left = nlohmann::ordered_json::array();
        for (const Omission& o : leftOut_)
            left.push_back({{"name", o.name}, {"source", o.source}, {"reason", o.reason}});
        nlohmann::ordered_json notes = nlohmann::ordered_json::array();
        for (const auto& n : secrets_.notes) notes.push_back(redactCredentials(n, secrets_.values));
        nlohmann::ordered_json doc = {
            {"created", created},
            {"program", std::string(product::ServiceName) + " " + AgentVersion},
            {"journal_since", since},
            {"redaction",
             {{"replacement", std::string(Redacted)},
              {"rules",
               {"values of literal tokens and of the variables tokens reference (also JSON-escaped and base64)",
                "values of variables whose names say they hold secrets", "URL user information", "URL query values",
                "Authorization values", "bearer tokens", "values of token keys"}},
              {"secret values known", secrets_.values.size()},
              {"environments not read", notes}}},
            {"files", files},
            {"left_out", left},
        };
        return redactCredentials(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                                 secrets_.values);
    }

    struct Member {
        std::string name;
        std::string source;
        std::string text;
        RedactionCounts counts;
    };
    struct Omission {
        std::string name;
        std::string source;
        std::string reason;
    };
    const std::vector<Member>& members() const { return members_; }
    size_t redactions() const {
        size_t n = 0;
        for (const auto& m : members_) n += m.counts.total();
        return n;
    }
    size_t leftOutCount() const { return leftOut_.size(); }

private:
    Secrets secrets_;
    std::vector<Member> members_;
    std::vector<Omission> leftOut_;
};

std::string versionsText() {
    std::string text = fmt::format("program: {} {}\n", product::ServiceName, AgentVersion);
    const std::string vectorPath = vector::findVectorBinary();
    if (vectorPath.empty()) {
        text += "vector: not found\n";
    } else if (auto v = vector::getVersion()) {
        text += fmt::format("vector: {} ({})\n", *v, vectorPath);
    } else {
        text += fmt::format("vector: {}: {}\n", vectorPath, v.error().message());
    }
    utsname u{};
    if (uname(&u) == 0) text += fmt::format("kernel: {} {} {} {}\n", u.sysname, u.release, u.version, u.machine);
    if (auto os = readFile("/etc/os-release", 64 * KiB)) {
        text += "os-release:\n";
        std::istringstream lines(*os);
        for (std::string line; std::getline(lines, line);) text += "  " + line + "\n";
    } else {
        text += "os-release: " + os.error().message() + "\n";
    }
    return text;
}

// Free space of the file system under the data directory and what each
// directory below it holds, in bytes; names and sizes only, never contents.
Result<std::string> diskText(const std::string& dataDir) {
    struct statvfs st {};
    if (statvfs(dataDir.c_str(), &st) != 0) return fail(sysError(errno, "statvfs", dataDir));
    std::string text = fmt::format("data directory: {}\nfile system: {} bytes, {} free, {} available to the service\n",
                                   dataDir, uint64_t(st.f_blocks) * st.f_frsize, uint64_t(st.f_bfree) * st.f_frsize,
                                   uint64_t(st.f_bavail) * st.f_frsize);
    std::map<std::string, uintmax_t> sizes;
    std::error_code ec;
    size_t entries = 0;
    fs::recursive_directory_iterator it(dataDir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (++entries > MaxDataEntries) {
            text += fmt::format("(stopped after {} entries)\n", MaxDataEntries);
            break;
        }
        if (!it->is_regular_file(ec)) continue;
        const uintmax_t size = it->file_size(ec);
        if (ec) continue;
        // Counted in every directory above the file, up to the data directory.
        for (fs::path dir = it->path().parent_path();; dir = dir.parent_path()) {
            sizes[fs::relative(dir, dataDir, ec).string()] += size;
            if (dir == fs::path(dataDir) || !dir.has_parent_path() || dir == dir.parent_path()) break;
        }
    }
    text += "bytes under each directory:\n";
    for (const auto& [dir, size] : sizes) text += fmt::format("  {} {}\n", size, dir);
    return text;
}

// Whether each journal forwarder can read the journal here, as start judges
// it, and who this command runs as (the service may run as another user).
// Empty without journal forwarders.
std::string journalAccessText(const Config& cfg) {
    const JournalReader reader = thisJournalReader();
    std::string text;
    for (const auto& [name, fwd] : cfg.forwarders) {
        if (!fwd || fwd->input.kind() != InputKind::Journald) continue;
        const std::string where = fwd->input.journalDirectory.empty()
                                      ? std::string("the system journal")
                                      : "journal_directory " + printable(fwd->input.journalDirectory);
        const std::vector<std::string> problems = journalAccessProblems(fwd->input, reader);
        text += fmt::format("forwarder {} ({}): ", quote(name), where);
        if (problems.empty()) text += "can read the journal\n";
        for (size_t i = 0; i < problems.size(); ++i) text += (i == 0 ? "" : "; ") + problems[i];
        if (!problems.empty()) text += "\n";
    }
    if (text.empty()) return {};
    std::string groups;
    for (gid_t gid : reader.groups) {
        const struct group* g = ::getgrgid(gid);
        groups += fmt::format("{}{} ({})", groups.empty() ? "" : ", ", g != nullptr ? printable(g->gr_name) : "?", gid);
    }
    const std::string journalctl = findExecutable("journalctl", reader.searchPath);
    return fmt::format("checked as uid {}, groups {}\njournalctl: {}\n", reader.uid, groups,
                       journalctl.empty() ? "not found on PATH " + printable(reader.searchPath) : journalctl) +
           text;
}

// Writes the staged directory as a gzip-compressed tar file at `path`, which
// must not exist yet: first to a new file of mode 0600 beside it, renamed
// into place without replacing anything.
Status writeArchive(const std::string& stageDir, const std::string& top, const std::string& path) {
    const std::string partial = path + ".partial";
    {
        Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return fail(sysError(errno, "create", partial));
    }
    auto removePartial = [&] { ::unlink(partial.c_str()); };
    auto tar = runProgram("tar",
                          {"--create", "--gzip", "--file=" + partial, "--owner=0", "--group=0", "--numeric-owner",
                           "--sort=name", "--mode=u=rw,go=,u+X", "-C", stageDir, top},
                          64 * KiB, 60s);
    if (!tar) {
        removePartial();
        return fail(wrap(tar.error(), "failed to write the archive"));
    }
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        removePartial();
        return fail(sysError(err, "rename", path));
    }
    return {};
}

// A private directory beside the archive for the redacted files, removed
// with everything in it when the object goes.
class StageDir {
public:
    static Result<StageDir> make(const std::string& besides) {
        std::string tmpl = (fs::path(besides).parent_path() / ".morvane-diagnostics-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return fail(sysError(errno, "mkdtemp", tmpl));
        return StageDir(std::move(tmpl));
    }
    StageDir(StageDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StageDir& operator=(StageDir&&) = delete;
    ~StageDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    explicit StageDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace

Status writeDiagnostics(const product::Places& places, const DiagnosticsFlags& flags, std::ostream& out) {
    const std::string since = flags.since.empty() ? "24h" : flags.since;
    const auto sinceDuration = parseDuration(since);
    if (!sinceDuration)
        return fail(wrapf(sinceDuration.error(), "invalid value {} for flag \"--since\"", quote(since)));
    const std::time_t now = std::time(nullptr);
    const std::string created = utcStamp(now, "%Y-%m-%dT%H:%M:%SZ");
    const std::string top = fmt::format("morvane-diagnostics-{}-{}", hostName(), utcStamp(now, "%Y%m%dT%H%M%SZ"));
    std::string path = flags.output.empty() ? "./" + top + ".tar.gz" : flags.output;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) path = absolute.lexically_normal().string();
    if (fs::exists(fs::symlink_status(path, ec))) return fail(makeError("{} already exists", quote(path)));

    // Everything that may hold a secret is known before anything is written.
    const std::string configDir = places.configDir();
    LoadReport report;
    const Result<Config> cfg = load(configDir, &report);
    std::map<std::string, std::string> rawFiles;
    std::map<std::string, std::string> unreadable;
    std::vector<std::string> unreadConfig;
    for (const std::string& file : configFiles(configDir, report, &unreadConfig)) {
        if (auto text = readFile(file, MaxFileBytes)) {
            rawFiles[file] = std::move(*text);
        } else if (const SysError* sys = find<SysError>(text.error()); sys == nullptr || sys->errorNumber != ENOENT) {
            // A file that is not there holds no token; any other failure
            // leaves its tokens unknown.
            unreadable[file] = text.error().message();
            unreadConfig.push_back(file);
        }
    }
    Secrets secrets = gatherSecrets(places, cfg, rawFiles);
    secrets.unreadConfig = std::move(unreadConfig);
    Bundle bundle(std::move(secrets));

    bundle.add("versions.txt", "", versionsText());
    for (const auto& [file, text] : rawFiles) {
        bundle.add("config/" + fs::path(file).lexically_relative(configDir).string(), file, text);
    }
    for (const auto& [file, reason] : unreadable) {
        bundle.leaveOut("config/" + fs::path(file).lexically_relative(configDir).string(), file,
                        "cannot be read for redaction: " + reason);
    }

    std::ostringstream validateOut;
    if (Status st = validateConfig(places, false, validateOut); !st)
        validateOut << "error: " << st.error().message() << "\n";
    bundle.add("validate.txt", "morvane-log-forwarder validate", validateOut.str());

    std::ostringstream rendered;
    if (Status st = renderDocument(places, {}, rendered)) {
        bundle.add("vector.yaml", "morvane-log-forwarder render", rendered.str());
    } else {
        bundle.leaveOut("vector.yaml", "morvane-log-forwarder render", st.error().message());
    }

    std::ostringstream statusOut;
    if (Status st = showStatus(places, statusOut, {.verbose = true, .output = "json", .check = false}); !st) {
        statusOut << "error: " << st.error().message() << "\n";
    }
    bundle.add("status.json", "morvane-log-forwarder status -v --output json", statusOut.str());

    const std::string statePath = places.statePath();
    if (fs::exists(fs::symlink_status(statePath, ec))) {
        if (auto text = readFile(statePath, MaxFileBytes)) {
            bundle.add("state.json", statePath, *text);
        } else {
            bundle.leaveOut("state.json", statePath, "cannot be read for redaction: " + text.error().message());
        }
    }

    const std::string logPath = places.vectorLogPath();
    if (auto text = readFileTail(logPath, VectorLogTailBytes)) {
        const std::string_view tail = lastLines(*text, VectorLogLines);
        bundle.addScrubbed("vector.log", logPath, tail.empty() ? std::string() : std::string(tail) + "\n");
    } else {
        bundle.leaveOut("vector.log", logPath, "cannot be read for redaction: " + text.error().message());
    }

    const std::string journalSource = fmt::format("journalctl -u {} --since {}", serviceUnit(), quote(since));
    const std::time_t from = now - std::chrono::duration_cast<std::chrono::seconds>(*sinceDuration).count();
    if (auto journal = runProgram("journalctl",
                                  {"--unit=" + serviceUnit(), "--since=" + utcStamp(from, "%Y-%m-%d %H:%M:%S UTC"),
                                   "--no-pager", "--output=short-iso-precise", "--lines=100000"},
                                  JournalBytes, 30s)) {
        bundle.addScrubbed("journal.txt", journalSource, *journal);
    } else {
        bundle.leaveOut("journal.txt", journalSource, journal.error().message());
    }

    const std::string showSource = "systemctl show " + serviceUnit();
    if (auto shown = runProgram("systemctl", {"show", serviceUnit(), "--no-pager"}, MiB, 10s)) {
        bundle.add("systemctl-show.txt", showSource, *shown);
    } else {
        bundle.leaveOut("systemctl-show.txt", showSource, shown.error().message());
    }

    if (auto disk = diskText(places.dataDir())) {
        bundle.add("disk.txt", places.dataDir(), *disk);
    } else {
        bundle.leaveOut("disk.txt", places.dataDir(), disk.error().message());
    }

    if (cfg) {
        if (std::string journal = journalAccessText(*cfg); !journal.empty()) {
            bundle.add("journal-access.txt", "the journal forwarders' host check", journal);
        }
    }

    const std::string manifest = bundle.manifest(created, since);
    StageDir stage = TRY(StageDir::make(path));
    const std::string root = stage.path() + "/" + top;
    TRY(makeDirs(root, 0700));
    TRY(replaceFile(root + "/manifest.json", manifest, 0600));
    for (const auto& m : bundle.members()) {
        const std::string file = root + "/" + m.name;
        TRY(makeDirs(fs::path(file).parent_path().string(), 0700));
        TRY(replaceFile(file, m.text, 0600));
    }
    TRY(writeArchive(stage.path(), top, path));

    out << fmt::format("Wrote {} ({} files, {} texts redacted, {} left out; see manifest.json).\n", path,
                       bundle.members().size() + 1, bundle.redactions(), bundle.leftOutCount());
    out << "It was sent nowhere; review it before sharing.\n";
    return {};
}

}  // namespace mlf::commands
