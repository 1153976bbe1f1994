#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tambrelo::test {

// A structural check of a report against the report schema that needs no
// python, for the fuzz target: the part of JSON Schema draft 7 the schema
// uses (type, enum, const, required, properties, additionalProperties,
// items, minItems, minimum, maximum, pattern, oneOf, allOf, if/then/else,
// local $ref). A number must be finite and an integer whole. Each fault
// reads "/path/to/key: what"; none when the report fits.
std::vector<std::string> reportShapeFaults(const nlohmann::json& report, const nlohmann::json& schema);

}  // namespace tambrelo::test
