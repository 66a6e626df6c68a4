/*
 * Validates a JSON value against a schema by walking both together recursively and collecting
 * every violation as a path and a reason, rather than stopping at the first one. check handles one
 * node. It tests type, enum and minimum on the value itself, then checks required members and each
 * member of an object, and each element of an array. On the way down it extends the path with '/'
 * and the member name or index. statusSchema loads the documented schema from the source tree.
 */
#include "support/json_schema.h"

#include <algorithm>

#include "support/process.h"

namespace mlf::test {
namespace {

using json = nlohmann::json;

// Unknown type names match nothing. 'integer' needs an integer JSON number while 'number' accepts
// both, so 3 passes either type but 3.5 passes only 'number'.
bool hasType(const json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
}

void check(const json& schema, const json& value, const std::string& path, std::vector<std::string>& out) {
    if (auto t = schema.find("type"); t != schema.end()) {
        const std::vector<std::string> types =
            t->is_array() ? t->get<std::vector<std::string>>() : std::vector<std::string>{t->get<std::string>()};
        if (std::none_of(types.begin(), types.end(), [&](const std::string& ty) { return hasType(value, ty); })) {
            out.push_back(path + ": " + value.type_name() + " is not " + t->dump());
            // A type mismatch returns early, so nothing further is reported for that node or
            // anything below it.
            return;
        }
    }
    if (auto e = schema.find("enum"); e != schema.end()) {
        if (std::find(e->begin(), e->end(), value) == e->end())
            out.push_back(path + ": " + value.dump() + " not in enum");
    }
    if (auto m = schema.find("minimum"); m != schema.end() && value.is_number()) {
        if (value.get<double>() < m->get<double>()) out.push_back(path + ": below the minimum");
    }
    if (value.is_object()) {
        const json properties = schema.value("properties", json::object());
        for (const auto& name : schema.value("required", json::array())) {
            if (!value.contains(name.get<std::string>())) out.push_back(path + ": missing " + name.get<std::string>());
        }
        for (const auto& [name, member] : value.items()) {
            if (properties.contains(name)) {
                check(properties[name], member, path + "/" + name, out);
            } else if (schema.value("additionalProperties", true) == false) {
                out.push_back(path + ": unexpected member " + name);
            }
        }
    }
    if (value.is_array()) {
        if (auto items = schema.find("items"); items != schema.end()) {
            for (size_t i = 0; i < value.size(); ++i) check(*items, value[i], path + "/" + std::to_string(i), out);
        }
    }
}

}  // namespace

std::vector<std::string> schemaViolations(const json& schema, const json& document) {
    std::vector<std::string> out;
    check(schema, document, "", out);
    return out;
}

json statusSchema() { return json::parse(readFile(std::string(MLF_SOURCE_DIR) + "/docs/status-output.schema.json")); }

}  // namespace mlf::test
