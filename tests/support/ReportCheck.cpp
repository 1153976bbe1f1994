/*
 * Gives tests two independent yardsticks for a report: a JSON schema check run in an outside
 * Python process, and a reference level computed by brute force from the samples.
 */
#include "support/ReportCheck.h"

#include "support/RunTool.h"

namespace tambrelo::test {

std::string reportSchemaPath() { return TAMBRELO_REPORT_SCHEMA; }

SchemaCheck validateReport(const std::string& reportPath) {
    // The system python: it carries python3-jsonschema, which a python
    // earlier on PATH may lack. The validator checks the schema itself
    // against the draft-7 meta-schema first.
    const std::string script =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft7Validator.check_schema(schema)\n"
        "errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(json.load(open(sys.argv[2]))), key=str)\n"
        "for e in errors: print(list(e.absolute_path), e.message)\n"
        "sys.exit(1 if errors else 0)\n";
    // With -c, sys.argv[0] is "-c" itself, so the schema is argv[1] and the report argv[2].
    const ToolRun run = runProgram("/usr/bin/python3", {"-c", script, reportSchemaPath(), reportPath});
    SchemaCheck check;
    check.valid = run.exitCode == 0;
    // Schema errors are printed on stdout, while a Python exception, such as for unreadable JSON,
    // leaves its traceback on stderr.
    check.output = run.stdoutText + run.stderrText;
    return check;
}

std::uint32_t referenceByScan(const std::vector<std::int16_t>& samples, std::uint32_t maxClips) {
    // Index 32768 is needed for the magnitude of -32768, which doesn't fit in 16 bits.
    std::vector<std::uint32_t> counts(32769, 0);
    for (const std::int16_t s : samples) ++counts[static_cast<std::size_t>(s < 0 ? -std::int32_t{s} : std::int32_t{s})];
    std::uint32_t reference = 32768;
    std::uint32_t accumulated = 0;
    // For samples 5, -9, 3, -32768 and maxClips 1, the total stays 1 down to level 10 and becomes
    // 2 at level 9, so the result is 10.
    for (std::uint32_t level = 32768; level >= 1; --level) {
        accumulated += counts[level];
        if (accumulated > maxClips) break;
        reference = level;
    }
    return reference;
}

}  // namespace tambrelo::test
