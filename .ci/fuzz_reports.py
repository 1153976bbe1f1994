#!/usr/bin/env python3
"""Runs the tool on every file of the fuzz corpus, as the fuzz target does (byte 0 picks the option
set, the rest is the input), each with a report, and validates every report against the report
schema with python3-jsonschema. A run that leaves no report, or a report that does not fit, fails.

usage: fuzz_reports.py TOOL SEEDS_PROGRAM SCHEMA CORPUS_DIR...
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema


def run_one(tool, sets, path, scratch):
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        return None
    folder = tempfile.mkdtemp(dir=scratch)
    wav = os.path.join(folder, "in.wav")
    with open(wav, "wb") as f:
        f.write(data[1:])
    options = [word for word in sets[data[0] % len(sets)] if word != "-rep"]
    report = os.path.join(folder, "r.json")
    run = subprocess.run([tool, wav, os.path.join(folder, "out.wav"), *options, "-rep", report],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    said = run.stderr.decode(errors="replace")
    sanitizer = "runtime error:" in said or "Sanitizer" in said
    try:
        if run.returncode < 0 or sanitizer:
            return f"{path}: the tool ended with {run.returncode}: {said[-2000:]}"
        if not os.path.exists(report):
            return f"{path}: no report (exit {run.returncode})"
        with open(report, "rb") as f:
            return (path, f.read())
    finally:
        shutil.rmtree(folder)


def main():
    tool, seeds, schema_path, *corpora = sys.argv[1:]
    sets = [line.split("\t") for line in subprocess.run([seeds, "--option-sets"], check=True, capture_output=True,
                                                         text=True).stdout.splitlines()]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    files = sorted(os.path.join(d, name) for d in corpora for name in os.listdir(d))
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        for result in pool.map(lambda p: run_one(tool, sets, p, scratch), files):
            if result is None:
                continue
            if isinstance(result, str):
                failures.append(result)
                continue
            path, text = result
            try:
                errors = sorted(validator.iter_errors(json.loads(text)), key=str)
            except ValueError as error:
                errors = [error]
            failures += [f"{path}: {list(getattr(e, 'absolute_path', []))} {str(getattr(e, 'message', e))[:300]}" for e in errors]
            checked += 1
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"fuzz corpus: {checked} reports of {len(files)} files validated, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
