/*
 * Walks a JSON value and its schema rule side by side and collects a line of text for each
 * mismatch, led by the path to the value. One function is the entry for each step: it follows a
 * reference, then applies the scalar, object, array and combining rules, which call it again for
 * members, items and branches. The fault list is passed down by reference, so a mismatch does not
 * stop the walk.
 */
#include "support/ReportShape.h"

#include <cmath>
#include <regex>

namespace tambrelo::test {
namespace {

using nlohmann::json;

// A json value built in memory can hold NaN or infinity, which JSON text has no form for, so being
// a number is not enough.
bool finiteNumber(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

bool fitsType(const json& value, const std::string& type) {
    if (type == "null") return value.is_null();
    if (type == "boolean") return value.is_boolean();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "number") return finiteNumber(value);
    // A whole value stored as floating point counts too: 3.0 equals its truncation, 3.5 does not.
    // Infinity would equal its own truncation, hence the finite test first.
    if (type == "integer") {
        return value.is_number_integer() ||
               (finiteNumber(value) && std::trunc(value.get<double>()) == value.get<double>());
    }
    return false;
}

class ShapeCheck {
public:
    explicit ShapeCheck(const json& schema) : schema_(schema) {}

    void check(const json& value, const json& rule, const std::string& at, std::vector<std::string>& faults) const {
        // A reference replaces the whole rule: keywords beside $ref are not looked at, and the
        // path stays the same.
        if (rule.contains("$ref")) return check(value, resolved(rule["$ref"].get<std::string>()), at, faults);
        checkScalar(value, rule, at, faults);
        if (value.is_object()) checkObject(value, rule, at, faults);
        if (value.is_array()) checkArray(value, rule, at, faults);
        checkCombined(value, rule, at, faults);
    }

private:
    // "#/definitions/name"
    const json& resolved(const std::string& ref) const {
        // Dropping the # leaves the JSON pointer /definitions/name; at throws when the schema has
        // nothing there.
        return schema_.at(json::json_pointer(ref.substr(1)));
    }

    // Tries a rule with a list of its own, so a failed try adds nothing to the caller's faults.
    bool fits(const json& value, const json& rule, const std::string& at) const {
        std::vector<std::string> faults;
        check(value, rule, at, faults);
        return faults.empty();
    }

    static void checkScalar(const json& value, const json& rule, const std::string& at,
                            std::vector<std::string>& faults) {
        if (const auto type = rule.find("type"); type != rule.end()) {
            bool any = false;
            for (const json& name : type->is_array() ? *type : json::array({*type})) any = any || fitsType(value, name);
            if (!any) faults.push_back(at + ": not of type " + type->dump() + ": " + value.dump());
        }
        if (const auto options = rule.find("enum"); options != rule.end()) {
            if (std::find(options->begin(), options->end(), value) == options->end()) {
                faults.push_back(at + ": not one of " + options->dump() + ": " + value.dump());
            }
        }
        if (rule.contains("const") && value != rule["const"]) faults.push_back(at + ": not " + rule["const"].dump());
        if (value.is_number()) {
            if (rule.contains("minimum") && value < rule["minimum"]) faults.push_back(at + ": below the minimum");
            if (rule.contains("maximum") && value > rule["maximum"]) faults.push_back(at + ": above the maximum");
        }
        // The pattern may match anywhere in the string unless it anchors itself with ^ and $.
        if (value.is_string() && rule.contains("pattern") &&
            !std::regex_search(value.get<std::string>(), std::regex(rule["pattern"].get<std::string>()))) {
            faults.push_back(at + ": does not match " + rule["pattern"].dump());
        }
    }

    void checkObject(const json& value, const json& rule, const std::string& at,
                     std::vector<std::string>& faults) const {
        for (const json& key : rule.value("required", json::array())) {
            if (!value.contains(key.get<std::string>())) faults.push_back(at + ": no key " + key.dump());
        }
        const json properties = rule.value("properties", json::object());
        for (const auto& [key, member] : value.items()) {
            // A key that properties does not list passes unless additionalProperties is false.
            // That keyword has to be a boolean, as value() converts it to the type of its default.
            if (properties.contains(key)) {
                check(member, properties[key], at + "/" + key, faults);
            } else if (rule.value("additionalProperties", true) == false) {
                faults.push_back(at + ": unknown key \"" + key + "\"");
            }
        }
    }

    void checkArray(const json& value, const json& rule, const std::string& at,
                    std::vector<std::string>& faults) const {
        if (rule.contains("minItems") && value.size() < rule["minItems"].get<std::size_t>()) {
            faults.push_back(at + ": too few items");
        }
        if (!rule.contains("items")) return;
        for (std::size_t i = 0; i < value.size(); ++i) check(value[i], rule["items"], at + "/" + std::to_string(i), faults);
    }

    void checkCombined(const json& value, const json& rule, const std::string& at,
                       std::vector<std::string>& faults) const {
        for (const json& part : rule.value("allOf", json::array())) check(value, part, at, faults);
        if (rule.contains("oneOf")) {
            // The faults of the branches that do not fit say why none does.
            std::size_t fitting = 0;
            std::vector<std::string> why;
            // Each branch is tried even after one fits, because a second fit is a fault as well.
            for (const json& branch : rule["oneOf"]) {
                std::vector<std::string> branchFaults;
                check(value, branch, at, branchFaults);
                fitting += branchFaults.empty() ? 1U : 0U;
                why.insert(why.end(), branchFaults.begin(), branchFaults.end());
            }
            if (fitting == 0) faults.insert(faults.end(), why.begin(), why.end());
            // With two fitting branches this is the only line added; with none it follows the
            // branches' own faults.
            if (fitting != 1) faults.push_back(at + ": fits " + std::to_string(fitting) + " of oneOf, not 1");
        }
        // The condition only picks the branch: its own faults are dropped, and a missing then or
        // else asks nothing of the value.
        if (rule.contains("if")) {
            const char* branch = fits(value, rule["if"], at) ? "then" : "else";
            if (rule.contains(branch)) check(value, rule[branch], at, faults);
        }
    }

    const json& schema_;
};

}  // namespace

// The path starts empty, so a fault at the root begins with ": " and one in a member with "/key:
// ".
std::vector<std::string> reportShapeFaults(const nlohmann::json& report, const nlohmann::json& schema) {
    std::vector<std::string> faults;
    ShapeCheck(schema).check(report, schema, "", faults);
    return faults;
}

}  // namespace tambrelo::test
