// Checks a parsed collector document (as JSON from an independent YAML
// reader) against the option schema of one collector release: component
// kinds, known options, value types, enumerations, required options, options
// that only apply to another variant, and inputs that name existing
// components.
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mlf::test {

// Keeps two findings apart: errors are things the collector would refuse or misread, while
// ignoredKeys holds the full dotted paths (such as "sinks.out.extra") of keys that an "ignore"
// policy lets through, so a test can check for those separately.
struct SchemaReport {
    std::vector<std::string> errors;    // what the collector would refuse or misread
    std::set<std::string> ignoredKeys;  // keys the collector accepts but ignores
};

class SchemaChecker {
public:
    // The reference of one release in tests/data: "0.54", "0.57", "0.58-dev".
    explicit SchemaChecker(const std::string& release) : release_(release) {
        // The schema file is found from MLF_SOURCE_DIR and the release string, so "0.57" reads
        // tests/data/vector-v0.57-schema.json. If the file cannot be opened, the buffer stays
        // empty and nlohmann::json::parse throws while the checker is being built.
        std::ifstream in(std::string(MLF_SOURCE_DIR) + "/tests/data/vector-v" + release + "-schema.json");
        std::stringstream buffer;
        buffer << in.rdbuf();
        schema_ = nlohmann::json::parse(buffer.str());
    }

    const std::string& release() const { return release_; }

    SchemaReport check(const nlohmann::json& doc) const {
        SchemaReport report;
        if (!doc.is_object()) {
            report.errors.push_back("document is not a mapping");
            return report;
        }
        // Ids from sources and transforms are collected before any section is checked, so an input
        // may name a component that appears later in the document. Sink ids are left out, so
        // naming a sink as an input is reported.
        std::set<std::string> ids;
        for (const char* section : {"sources", "transforms"}) {
            if (doc.contains(section) && doc[section].is_object()) {
                for (const auto& [id, value] : doc[section].items()) ids.insert(id);
            }
        }
        // Every top-level key is checked. The three component sections get a per-component check,
        // other keys must be global options from the schema, and anything else is an error.
        for (const auto& [key, value] : doc.items()) {
            if (key == "sources" || key == "transforms" || key == "sinks") {
                checkSection(key, value, ids, report);
            } else if (schema_["global"]["options"].contains(key)) {
                checkValue(value, schema_["global"]["options"][key], key, report);
            } else {
                report.errors.push_back("unknown global option " + key);
            }
        }
        // Only sources and sinks are required; a document without transforms passes this step.
        for (const char* section : {"sources", "sinks"}) {
            if (!doc.contains(section)) report.errors.push_back(std::string("missing ") + section);
        }
        return report;
    }

private:
    void checkSection(const std::string& section, const nlohmann::json& value, const std::set<std::string>& ids,
                      SchemaReport& report) const {
        if (!value.is_object()) {
            report.errors.push_back(section + " is not a mapping");
            return;
        }
        for (const auto& [id, component] : value.items()) {
            const std::string path = section + "." + id;
            // A component that is not a mapping, or whose type is missing or not a string, gets
            // one error and is skipped, so none of its other keys are reported.
            if (!component.is_object() || !component.contains("type") || !component["type"].is_string()) {
                report.errors.push_back(path + " has no type");
                continue;
            }
            const std::string type = component["type"];
            if (!schema_[section].contains(type)) {
                report.errors.push_back(path + " has unknown type " + type);
                continue;
            }
            // The type key is removed from a copy before the option check, so the per-type schema
            // does not have to list "type" among its options.
            nlohmann::json rest = component;
            rest.erase("type");
            checkValue(rest, schema_[section][type], path, report);
            // This runs after checkValue, so an input can be reported twice: once by the schema's
            // own item rules and once here. A non-string entry is always reported, printed as
            // JSON.
            if (component.contains("inputs") && component["inputs"].is_array()) {
                for (const auto& input : component["inputs"]) {
                    if (!input.is_string() || !ids.contains(input.get<std::string>())) {
                        report.errors.push_back(path + ".inputs names no component: " + input.dump());
                    }
                }
            }
        }
    }

    // Maps schema type names to JSON kinds. "object" and "map" both match a JSON object;
    // checkValue treats an object as fixed named options and a map as free keys checked against
    // "values". "uint" also accepts a signed integer of zero or more, "float" accepts any number
    // including integers, and an unknown name never matches.
    static bool hasType(const nlohmann::json& value, const std::string& type) {
        if (type == "object" || type == "map") return value.is_object();
        if (type == "array") return value.is_array();
        if (type == "string") return value.is_string();
        if (type == "ascii_char") return value.is_string() && value.get<std::string>().size() == 1;
        if (type == "bool") return value.is_boolean();
        if (type == "uint")
            return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
        if (type == "float") return value.is_number();
        return false;
    }

    // A condition such as: mode = "tcp" or mode = "udp".
    static bool holds(const std::string& condition, const nlohmann::json& siblings) {
        // Splits the condition on " or " and returns true at the first "key = value" part that
        // matches. For 'mode = "tcp" or mode = "udp"' with mode "udp", the first part fails, rest
        // becomes 'mode = "udp"', and that part matches. A part without " = " is skipped, and a
        // sibling that is not a string never matches.
        std::string rest = condition;
        while (true) {
            const size_t orPos = rest.find(" or ");
            const std::string part = rest.substr(0, orPos);
            const size_t eq = part.find(" = ");
            if (eq != std::string::npos) {
                const std::string key = part.substr(0, eq);
                std::string want = part.substr(eq + 3);
                // Drops the first and last characters when the value starts with a quote, so "tcp"
                // with its quotes becomes tcp before the comparison.
                if (want.size() >= 2 && want.front() == '"') want = want.substr(1, want.size() - 2);
                if (siblings.contains(key) && siblings[key].is_string() && siblings[key] == want) return true;
            }
            if (orPos == std::string::npos) return false;
            rest = rest.substr(orPos + 4);
        }
    }

    // With a selector, the policy comes from the variant named by that sibling key. A missing
    // selector value, a non-string value, or a variant that is not listed all fall back to
    // "reject". Without a selector, unknown_keys applies, also defaulting to "reject".
    std::string unknownKeyPolicy(const nlohmann::json& schema, const nlohmann::json& value) const {
        if (schema.contains("unknown_keys_selector")) {
            const std::string selector = schema["unknown_keys_selector"];
            if (value.contains(selector) && value[selector].is_string()) {
                const std::string variant = value[selector];
                if (schema["unknown_keys_by_variant"].contains(variant)) {
                    return schema["unknown_keys_by_variant"][variant];
                }
            }
            return "reject";
        }
        return schema.value("unknown_keys", std::string("reject"));
    }

    void checkValue(const nlohmann::json& value, const nlohmann::json& schema, const std::string& path,
                    SchemaReport& report) const {
        // The schema's type may be one name or a list. The first listed type that fits wins, so
        // for ["object", "map"] a JSON object is always checked as an object.
        std::vector<std::string> types;
        if (schema["type"].is_array()) {
            for (const auto& t : schema["type"]) types.push_back(t);
        } else {
            types.push_back(schema["type"]);
        }
        std::string matched;
        for (const auto& t : types) {
            if (hasType(value, t)) {
                matched = t;
                break;
            }
        }
        if (matched.empty()) {
            report.errors.push_back(path + " has the wrong type: " + value.dump());
            return;
        }
        // Enumerations are only checked on string values; a number is never compared against the
        // enum.
        if (schema.contains("enum") && value.is_string()) {
            bool found = false;
            for (const auto& e : schema["enum"]) found = found || e == value;
            if (!found) report.errors.push_back(path + " is not one of the allowed values: " + value.dump());
        }
        if (matched == "array" && schema.contains("items")) {
            for (size_t i = 0; i < value.size(); ++i) {
                checkValue(value[i], schema["items"], path + "[" + std::to_string(i) + "]", report);
            }
        }
        if (matched == "map" && schema.contains("values")) {
            for (const auto& [key, item] : value.items()) checkValue(item, schema["values"], path + "." + key, report);
        }
        // Only objects go on to the option checks; arrays and maps have already recursed into
        // their items above.
        if (matched != "object") return;
        // A schema without options becomes an empty set, so every key of such an object falls to
        // the unknown-key policy.
        const nlohmann::json options = schema.value("options", nlohmann::json::object());
        for (const auto& [key, item] : value.items()) {
            const std::string sub = path + "." + key;
            if (!options.contains(key)) {
                if (unknownKeyPolicy(schema, value) == "ignore") {
                    report.ignoredKeys.insert(sub);
                } else {
                    report.errors.push_back("unknown option " + sub);
                }
                continue;
            }
            const auto& option = options[key];
            // An option whose relevant_when does not hold is reported, but its value is still
            // type-checked on the next step.
            if (option.contains("relevant_when") && !holds(option["relevant_when"], value)) {
                report.errors.push_back(sub + " does not apply here (" + option["relevant_when"].get<std::string>() +
                                        ")");
            }
            checkValue(item, option, sub, report);
        }
        for (const auto& [key, option] : options.items()) {
            // An option counts as required when it is flagged required and its relevant_when, if
            // any, holds. If required_when is present, it replaces that result completely, so
            // required_when can also make a flagged option optional.
            bool required = option.value("required", false) &&
                            (!option.contains("relevant_when") || holds(option["relevant_when"], value));
            if (option.contains("required_when")) required = holds(option["required_when"], value);
            if (required && !value.contains(key)) report.errors.push_back("missing " + path + "." + key);
        }
    }

    std::string release_;
    nlohmann::json schema_;
};

}  // namespace mlf::test
