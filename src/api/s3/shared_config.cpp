/*
 * Parses the shared AWS config and credentials INI text and merges it into profiles. parseIni
 * tracks the current section and the last value set, so an indented line extends that value after
 * a newline, and parseNested later splits such a value into its own keys. SharedConfig::profile
 * layers config-file sections under the credentials-file section.
 */
#include "api/s3/shared_config.h"

#include <vector>

#include "util/strings.h"

namespace mlf::api::s3 {
namespace {

// A trailing newline adds no empty last line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the
// empty middle line.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Splits "key = value" (or "key: value") at the first delimiter.
bool splitSetting(std::string_view line, std::string_view& key, std::string_view& value) {
    // Whichever delimiter comes first splits the line, so "a:b = c" gets key "a".
    size_t pos = line.find_first_of("=:");
    if (pos == std::string_view::npos) return false;
    key = trim(line.substr(0, pos));
    value = trim(line.substr(pos + 1));
    return !key.empty();
}

}  // namespace

IniFile parseIni(std::string_view text) {
    IniFile file;
    IniSection* section = nullptr;
    std::string* lastValue = nullptr;
    for (std::string_view raw : lines(text)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Indentation is read from the untrimmed line. An indented line with no open value is
        // parsed as an ordinary line.
        bool indented = raw.front() == ' ' || raw.front() == '\t';
        if (indented && lastValue != nullptr) {
            *lastValue += "\n";
            *lastValue += line;
            continue;
        }
        if (line.front() == '[') {
            size_t close = line.rfind(']');
            // A header without ']' closes the current section, so settings are ignored until the
            // next valid header.
            if (close == std::string_view::npos) {
                section = nullptr;
                lastValue = nullptr;
                continue;
            }
            // A repeated header reopens the same map, so later keys add to or override earlier
            // ones.
            section = &file[std::string(trim(line.substr(1, close - 1)))];
            lastValue = nullptr;
            continue;
        }
        std::string_view key, value;
        if (section == nullptr || !splitSetting(line, key, value)) {
            lastValue = nullptr;
            continue;
        }
        std::string& slot = (*section)[toLower(key)];
        slot = std::string(value);
        lastValue = &slot;
    }
    return file;
}

std::map<std::string, std::string> parseNested(std::string_view value) {
    std::map<std::string, std::string> out;
    for (std::string_view line : lines(value)) {
        std::string_view key, val;
        if (splitSetting(trim(line), key, val)) out[toLower(key)] = std::string(val);
    }
    return out;
}

std::string Profile::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::optional<Profile> SharedConfig::profile(const std::string& name) const {
    Profile profile{name, {}};
    bool found = false;
    auto merge = [&](const IniFile& file, const std::string& section) {
        auto it = file.find(section);
        if (it == file.end()) return;
        found = true;
        for (const auto& [key, value] : it->second) profile.values[key] = value;
    };
    // Later merges overwrite keys, so a key set in both [profile dev] and the credentials file's
    // [dev] takes the credentials value.
    if (name == "default") merge(config_, "default");
    merge(config_, "profile " + name);
    merge(credentials_, name);
    if (!found) return std::nullopt;
    return profile;
}

std::optional<std::map<std::string, std::string>> SharedConfig::servicesSection(const std::string& name) const {
    auto it = config_.find("services " + name);
    if (it == config_.end()) return std::nullopt;
    return std::map<std::string, std::string>(it->second.begin(), it->second.end());
}

}  // namespace mlf::api::s3
