#include "config/loader.h"

#include <fcntl.h>

#include <cerrno>
#include <set>

#include "config/defaults.h"
#include "config/loader_steps.h"
#include "config/product.h"
#include "config/validate.h"
#include "config/yaml_decode.h"
#include "util/fd.h"
#include "util/file.h"
#include "util/glob.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/sys_error.h"

namespace mlf {

std::string PermissionError::message() const {
    return "permission denied reading " + path + " (try running with sudo)";
}

bool isPermissionError(const Error& err) { return find<PermissionError>(err) != nullptr; }

namespace {

void addToDigest(Sha256& digest, const std::string& path, const std::string& text) {
    const size_t slash = path.rfind('/');
    digest.update(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
    digest.update(" " + std::to_string(text.size()) + "\n");
    digest.update(text);
}

// "duplicate forwarder name "app" in b.yaml:2:3, first defined in a.yaml:2:3"
Error duplicateName(const std::string& name, const Place& again, const Place& first) {
    return makeError("duplicate forwarder name {} in {}, first defined in {}", quote(name), again.text(), first.text());
}

// Moves the forwarders of `from` into `into`, with their places; a name that
// `into` already has stays there and is added to `problems`. Records move
// whole, without a copy.
void mergeForwarders(ForwarderMap& into, ConfigPlaces& intoPlaces, ForwarderMap& from, ConfigPlaces& fromPlaces,
                     std::vector<Error>& problems) {
    if (into.empty()) {
        // Nothing to clash with: everything moves at once.
        into = std::move(from);
        intoPlaces.takeForwarders(fromPlaces);
        return;
    }
    while (!from.empty()) {
        auto record = from.extract(from.begin());
        const std::string& name = record.key();
        if (into.contains(name)) {
            problems.push_back(duplicateName(name, fromPlaces.forwarder(name, ""), intoPlaces.forwarder(name, "")));
            continue;
        }
        intoPlaces.takeForwarder(name, fromPlaces);
        into.insert(std::move(record));
    }
}

// Reads and decodes one forwarder file into `places`; its warnings go to the report.
Result<ForwarderMap> parseFile(const std::string& path, LoadReport& r, ConfigPlaces& places) {
    std::string text = TRY_WRAP(readFile(path, MaxConfigFileBytes), "failed to read file");
    r.files.push_back(path);
    addToDigest(r.contents, path, text);
    DecodeNotes notes{.places = places.sibling(), .warnings = {}};
    auto forwarders = decodeForwarderFile(text, path, &notes);
    r.warnings.insert(r.warnings.end(), notes.warnings.begin(), notes.warnings.end());
    if (!forwarders) return fail(wrapUnplaced(forwarders.error(), "failed to parse YAML"));
    if (forwarders->empty()) {
        return fail(Error("no forwarders defined (check that the 'forwarders' key is present and spelled correctly)"));
    }
    places.takeForwarders(notes.places);
    return forwarders;
}

// The forwarders of every file of the directory, each name from the first
// file that defines it, with their places. A file that fails, and a name
// defined again, is added to `problems` and the next file is read; only a
// directory that cannot be listed fails at once.
Result<ForwarderMap> readForwarderFiles(const std::string& forwardersDir, LoadReport& r, ConfigPlaces& places,
                                        std::vector<Error>& problems) {
    // Opening is the test: a missing directory means no forwarder files.
    // O_NONBLOCK: a FIFO in its place must not wait for a writer (it then
    // holds no files, like a regular file of that name); O_NOCTTY: a
    // terminal in its place must not become ours. The directory is listed
    // through this descriptor: its path is a name, never a pattern.
    Fd dir(::open(forwardersDir.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!dir) {
        const int err = errno;
        if (err == ENOENT) return ForwarderMap{};
        if (err == EACCES || err == EPERM) {
            return fail(Error(std::make_shared<PermissionError>(forwardersDir)));
        }
        return fail(wrap(sysError(err, "open", forwardersDir), "failed to open forwarders.d directory"));
    }

    // Hidden names are left out: editors keep their lock and backup files
    // there (".#a.yaml"), which are no configuration.
    std::vector<std::string> files;
    for (const char* suffix : {"*.yaml", "*.yml"}) {
        auto group = TRY_WRAP(matchingNames(dir.get(), suffix, HiddenNames::Skip), "failed to glob forwarder configs");
        for (const std::string& name : group) files.push_back(joinPath(forwardersDir, name));
    }
    dir.reset();

    ForwarderMap all;
    for (const std::string& file : files) {
        ConfigPlaces filePlaces = places.sibling();
        auto forwarders = parseFile(file, r, filePlaces);
        if (!forwarders) {
            problems.push_back(wrapUnplaced(forwarders.error(), "failed to parse " + file));
            continue;
        }
        mergeForwarders(all, places, *forwarders, filePlaces, problems);
    }
    return all;
}

}  // namespace

Result<Config> loadMainConfig(const std::string& path, LoadReport* report) {
    LoadReport local;
    LoadReport& r = report ? *report : local;
    std::string text = TRY_WRAP(readFile(path, MaxConfigFileBytes), "failed to read config file");
    r.files.push_back(path);
    addToDigest(r.contents, path, text);
    DecodeNotes notes;
    auto cfg = decodeConfig(text, path, &notes);
    r.warnings.insert(r.warnings.end(), notes.warnings.begin(), notes.warnings.end());
    r.places = std::move(notes.places);
    if (!cfg) return fail(wrapUnplaced(cfg.error(), "failed to parse " + path));
    return cfg;
}

Result<ForwarderMap> parseForwarderFile(const std::string& path, LoadReport* report) {
    LoadReport local;
    LoadReport& r = report ? *report : local;
    return parseFile(path, r, r.places);
}

Result<ForwarderMap> loadForwarderConfigs(const std::string& forwardersDir, LoadReport* report) {
    LoadReport local;
    LoadReport& r = report ? *report : local;
    std::vector<Error> problems;
    ForwarderMap all = TRY(readForwarderFiles(forwardersDir, r, r.places, problems));
    if (!problems.empty()) return fail(combineProblems(std::move(problems)));
    return all;
}

Result<Config> load(std::string_view configDir, LoadReport* report) {
    LoadReport local;
    LoadReport& r = report ? *report : local;
    const std::string dir = configDir.empty() ? product::configDir() : std::string(configDir);

    auto main = loadMainConfig(joinPath(dir, product::MainFile), &r);
    if (!main) return fail(wrapEach(main.error(), "failed to load main config"));
    Config cfg = std::move(*main);

    std::vector<Error> problems;
    std::vector<Error> fileProblems;
    ConfigPlaces filePlaces = r.places.sibling();
    ForwarderMap fromFiles =
        TRY_WRAP(readForwarderFiles(joinPath(dir, product::ForwardersDir), r, filePlaces, fileProblems),
                 "failed to load forwarder configs");
    for (const Error& p : fileProblems) problems.push_back(wrapEach(p, "failed to load forwarder configs"));

    mergeForwarders(cfg.forwarders, r.places, fromFiles, filePlaces, problems);

    fillDefaults(cfg);
    // Every problem of the rules names its own place: no further context.
    if (auto checked =
            checkRules(cfg, r.places, {.forwardersMayBeMissing = !fileProblems.empty(), .warnings = &r.warnings});
        !checked) {
        problems.push_back(checked.error());
    }
    if (!problems.empty()) return fail(combineProblems(std::move(problems)));
    return cfg;
}

Result<std::string> metricsAddressSetting(std::string_view configDir) {
    const std::string dir = configDir.empty() ? product::configDir() : std::string(configDir);
    Config cfg = TRY(loadMainConfig(joinPath(dir, product::MainFile)));
    return std::move(cfg.metricsAddress);
}

std::vector<std::string> forwarderNames(std::string_view configDir) {
    const std::string dir = configDir.empty() ? product::configDir() : std::string(configDir);
    std::set<std::string> names;
    LoadReport r;
    if (auto cfg = loadMainConfig(joinPath(dir, product::MainFile), &r)) {
        for (const auto& entry : cfg->forwarders) names.insert(entry.first);
    }
    ConfigPlaces places;
    std::vector<Error> problems;
    if (auto files = readForwarderFiles(joinPath(dir, product::ForwardersDir), r, places, problems)) {
        for (const auto& entry : *files) names.insert(entry.first);
    }
    return {names.begin(), names.end()};
}

}  // namespace mlf
