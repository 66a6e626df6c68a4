// The shared AWS config and credentials files: INI sections of keys, with
// indented continuation lines that form nested settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mlf::api::s3 {

// Keys are lower-cased; values are trimmed. A value written as an empty
// first line followed by indented "key = value" lines holds nested settings.
using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;

IniFile parseIni(std::string_view text);

// The settings of a nested value ("s3 =\n  endpoint_url = ...").
std::map<std::string, std::string> parseNested(std::string_view value);

struct Profile {
    std::string name;
    IniSection values;

    // The value of a key, or "" when it is not set.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const { return !get(key).empty(); }
};

class SharedConfig {
public:
    SharedConfig() = default;
    SharedConfig(IniFile config, IniFile credentials)
        : config_(std::move(config)), credentials_(std::move(credentials)) {}

    // The profile's settings from the config file ("[profile NAME]", or
    // "[default]" for the default profile) overridden by those of the
    // credentials file ("[NAME]"); nullopt when neither file has it.
    std::optional<Profile> profile(const std::string& name) const;

    // A setting of a service in a "[services NAME]" section of the config
    // file, or nullopt when the section does not exist.
    std::optional<std::map<std::string, std::string>> servicesSection(const std::string& name) const;

private:
    IniFile config_;
    IniFile credentials_;
};

}  // namespace mlf::api::s3
