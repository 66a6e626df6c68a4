// Checks a JSON document against the part of JSON Schema that the documented
// output schemas use: type (one or a list), enum, minimum, required,
// properties, additionalProperties: false, items.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mlf::test {

// Every place where the document breaks the schema, as "<path>: <reason>";
// empty when it conforms.
std::vector<std::string> schemaViolations(const nlohmann::json& schema, const nlohmann::json& document);

// The schema of `status --output json`, as documented.
nlohmann::json statusSchema();

}  // namespace mlf::test
