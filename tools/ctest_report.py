#!/usr/bin/env python3
"""Runs ctest and prints what it says within 100 columns, then why each
skipped test skipped, in the test's own words:

    tools/ctest_report.py <build dir> [ctest option...]

A result line ("12/148 Test #12: Name ....   Passed    0.01 sec") becomes
the name, shortened in the middle if need be, and its outcome; any other
line (a failing test's output) is wrapped. The exit status is ctest's.
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import textwrap
import xml.etree.ElementTree as ElementTree

WIDTH = 100
RESULT = re.compile(r"^\s*(\d+/\d+) Test\s+#\d+: (\S+) \.*\s*(?:\*\*\*)?([A-Za-z][A-Za-z ]*?)\s+([\d.]+) sec$")
# With -j, the line that says a test has started; its result line follows.
START = re.compile(r"^\s*Start\s+\d+: ")


def shorten(text, width):
    """The text, or its start and end around a '~' when longer than width."""
    if len(text) <= width:
        return text
    head = (width - 1) // 2
    return text[:head] + "~" + text[len(text) - (width - 1 - head):]


def result_line(progress, name, outcome, seconds):
    tail = f" {outcome:<9} {float(seconds):7.2f} s"
    room = max(WIDTH - len(progress) - 1 - len(tail), 20)
    return f"{progress} {shorten(name, room):<{room}}{tail}"


def print_wrapped(line):
    for part in textwrap.wrap(line, WIDTH, drop_whitespace=False, replace_whitespace=False) or [""]:
        print(part)


def skip_reason(output):
    """The reason a test gave for skipping: GoogleTest's line after
    'Skipped', or a script's line that begins with 'skipped:'."""
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1]:
            return lines[i + 1]
        if line.lower().startswith("skipped:"):
            return line.split(":", 1)[1].strip()
    return "it gave no reason"


def main():
    build, options = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as scratch:
        junit = pathlib.Path(scratch) / "results.xml"
        ctest = subprocess.Popen(
            ["ctest", "--test-dir", build, "--output-junit", str(junit), *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        for line in ctest.stdout:
            line = line.rstrip("\n")
            match = RESULT.match(line)
            if match:
                print(result_line(*match.groups()), flush=True)
            elif not START.match(line):
                print_wrapped(line)
        status = ctest.wait()
        if junit.exists():
            for case in ElementTree.parse(junit).getroot().iter("testcase"):
                if case.find("skipped") is not None:
                    output = case.findtext("system-out") or ""
                    print_wrapped(f"skipped: {case.get('name')}: {skip_reason(output)}")
    return status


if __name__ == "__main__":
    sys.exit(main())
