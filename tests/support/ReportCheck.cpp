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
    const ToolRun run = runProgram("/usr/bin/python3", {"-c", script, reportSchemaPath(), reportPath});
    SchemaCheck check;
    check.valid = run.exitCode == 0;
    check.output = run.stdoutText + run.stderrText;
    return check;
}

}  // namespace tambrelo::test
