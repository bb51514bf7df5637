#!/usr/bin/env python3
"""tools/ctest_report.py on a small ctest project of a test that passes,
one that fails with a long line of output and one that skips with a
reason: every line within 100 columns and no word split, the failing
output kept, one line of counts, each skipped test listed once with its
reason, nothing of ctest's own summary, and the stages' table.

    ctest_report_test.py <tools dir>
"""

import json
import pathlib
import subprocess
import sys
import tempfile

tools = pathlib.Path(sys.argv[1])
LONG_NAME = "skips_" + "_".join(["because"] * 9)
PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(stages NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND sh -c "echo 'the output of a failure runs on well past one hundred columns, \
naming qemu-user and /a/path/{'p' * 120} as it goes'; exit 1")
add_test(NAME {LONG_NAME} COMMAND sh -c "echo 'skipped: the emulator refuses seccomp filters (qemu-user), \
so the live confinement tests have nothing to run here at all'; exit 77")
set_tests_properties({LONG_NAME} PROPERTIES SKIP_RETURN_CODE 77)
"""
failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


with tempfile.TemporaryDirectory() as scratch:
    scratch = pathlib.Path(scratch)
    (scratch / "CMakeLists.txt").write_text(PROJECT)
    subprocess.run(["cmake", "-S", scratch, "-B", scratch / "build"], check=True, capture_output=True)
    summary = scratch / "summary"
    run = subprocess.run([sys.executable, tools / "ctest_report.py", "--stage", "release", "--summary", summary,
                          scratch / "build", "--output-on-failure"], capture_output=True, text=True)
    lines = run.stdout.splitlines()
    expect(run.returncode != 0, "a failing test gives a failing status")
    expect(all(len(line) <= 100 for line in lines), f"lines over 100 columns: {lines}")
    expect(not any(line.endswith("qemu-") for line in lines), f"a word split at its hyphen: {lines}")
    expect(any("/a/path/" in line for line in lines), f"the failing test's output is missing: {lines}")
    expect(sum(line.startswith("release: ") for line in lines) == 1
           and "release: 1 passed, 1 failed, 1 skipped of 3 tests; " in run.stdout, f"counts: {lines}")
    skipped = [i for i, line in enumerate(lines) if line.startswith("skipped: ")]
    expect(len(skipped) == 1 and LONG_NAME in lines[skipped[0]]
           and "(qemu-user), so the live" in " ".join(lines[skipped[0]:]), f"the skipped test once: {lines}")
    expect(not any(word in run.stdout for word in ("% tests passed", "The following tests", "Total Test time")),
           f"ctest's own summary is shown: {lines}")
    expect(json.loads(summary.read_text())["failed"] == 1, f"summary: {summary.read_text()}")

    table = subprocess.run([sys.executable, tools / "ctest_report.py", "--table", summary],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    expect(len(table) == 3 and table[0].split()[:4] == ["stage", "passed", "failed", "skipped"]
           and table[1].split()[:4] == ["release", "1", "1", "1"] and table[2].startswith("all"),
           f"table: {table}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
