#!/usr/bin/env python3
"""Runs ctest for one stage of tools/test.sh and prints what it says in
lines of at most 100 columns, words never split:

    tools/ctest_report.py [--stage NAME] [--summary FILE] [--since SECONDS]
                          <build dir> [ctest option...]
    tools/ctest_report.py --summary FILE --stage NAME --since SECONDS --build-failed
    tools/ctest_report.py --table FILE

A result line ("12/148 Test #12: Name ....   Passed    0.01 sec") becomes
the progress, the name (shortened in the middle if need be), the outcome
and the time: on a terminal one line rewritten from test to test, in a log
only a failed test's line (--every-test: every test's), each followed by
its output, wrapped. Then one line counts the stage's tests, and one line
per skipped test gives its name and its own reason. ctest's summary, its
lists of failed and skipped tests and its label times are left out: those
lines say the same, once.

With --summary, the stage's counts and time (since --since, a time in
seconds since the epoch: the stage's build included) are added to FILE,
one JSON object a line; --build-failed adds a stage whose build failed.
--table prints FILE's stages as a table with their totals. The exit status
is ctest's.
"""

import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import xml.etree.ElementTree as ElementTree

WIDTH = 100
RESULT = re.compile(r"^\s*(\d+/\d+) Test\s+#\d+: (\S+) \.*\s*(?:\*\*\*)?(\S.*?)\s+([\d.]+) sec$")
# With -j, the line that says a test has started; its result line follows.
START = re.compile(r"^\s*Start\s+\d+: ")
# ctest's own preamble and the first line of its summary, after which
# nothing it prints is kept.
PREAMBLE = re.compile(r"^(Internal ctest changing into directory: |Test project )")
SUMMARY = re.compile(r"^\d+% tests passed, \d+ tests? failed out of \d+")


def wrapped(line, width=WIDTH):
    """The line in pieces of at most width columns, broken between words,
    never inside one (a hyphen is no break); continuation lines keep the
    indentation and two more spaces. Only a word longer than a whole line
    is cut."""
    body = line.lstrip(" ")
    indent = " " * min(len(line) - len(body), width // 2)
    lines = textwrap.wrap(body, width, initial_indent=indent, subsequent_indent=indent + "  ",
                          break_long_words=False, break_on_hyphens=False) or [""]
    pieces = []
    for piece in lines:
        while len(piece) > width:
            pieces.append(piece[:width])
            piece = indent + "  " + piece[width:]
        pieces.append(piece)
    return pieces


def print_wrapped(line):
    for piece in wrapped(line):
        print(piece)


def shorten(text, width):
    """The text, or its start and end around a '~' when longer than width."""
    if len(text) <= width:
        return text
    head = (width - 1) // 2
    return text[:head] + "~" + text[len(text) - (width - 1 - head):]


def result_line(progress, name, outcome, seconds):
    tail = f" {outcome.lower():<9} {float(seconds):7.2f} s"
    room = max(WIDTH - len(progress) - 1 - len(tail), 20)
    return f"{progress} {shorten(name, room):<{room}}{tail}"[:WIDTH]


def kind(outcome):
    """passed, skipped or failed, from ctest's word for the outcome."""
    if outcome == "Passed":
        return "passed"
    if outcome.startswith("Skipped") or outcome == "Not Run (Disabled)":
        return "skipped"
    return "failed"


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


def skip_reasons(junit):
    """Each skipped test's reason, by name, from ctest's JUnit file."""
    reasons = {}
    try:
        root = ElementTree.parse(junit).getroot()
    except (OSError, ElementTree.ParseError):
        return reasons
    for case in root.iter("testcase"):
        if case.find("skipped") is not None:
            reasons[case.get("name")] = skip_reason(case.findtext("system-out") or "")
    return reasons


def duration(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}" if seconds >= 3600 \
        else f"{seconds // 60}:{seconds % 60:02d}"


class Results:
    """Where result lines go: each one on its own line, or on a terminal one
    line rewritten in place, which any other line first takes away."""

    def __init__(self, every_test):
        self.terminal = sys.stdout.isatty()
        self.every_test = every_test
        self.drawn = False

    def result(self, line, failed):
        if self.terminal and not failed:
            columns = shutil.get_terminal_size().columns - 1
            print(f"\r\033[K{line[:columns]}", end="", flush=True)
            self.drawn = True
        elif failed or self.every_test:
            self.other(line)

    def other(self, line):
        self.clear()
        print(line, flush=True)

    def clear(self):
        if self.drawn:
            print("\r\033[K", end="", flush=True)
            self.drawn = False


def run_stage(args):
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    results = Results(args.every_test)
    skipped = []
    started = time.time()
    with tempfile.TemporaryDirectory() as scratch:
        junit = pathlib.Path(scratch) / "results.xml"
        ctest = subprocess.Popen(
            ["ctest", "--test-dir", args.build, "--output-junit", str(junit), *args.ctest],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        summarising = False
        for line in ctest.stdout:
            line = line.rstrip("\n")
            match = RESULT.match(line)
            if match:
                outcome = kind(match.group(3))
                counts[outcome] += 1
                if outcome == "skipped":
                    skipped.append(match.group(2))
                results.result(result_line(*match.groups()), outcome == "failed")
            elif SUMMARY.match(line):
                summarising = True
            elif not (summarising or START.match(line) or PREAMBLE.match(line) or not line.strip()):
                for piece in wrapped(line):
                    results.other(piece)
        status = ctest.wait()
        results.clear()
        reasons = skip_reasons(junit)
    total = sum(counts.values())
    if total == 0 and status != 0:
        counts["failed"] = 1  # ctest found nothing to run, or could not start
    seconds = time.time() - (args.since or started)
    print_wrapped(f"{args.stage}: {counts['passed']} passed, {counts['failed']} failed, "
                  f"{counts['skipped']} skipped of {total} tests; {duration(seconds)}")
    for name in skipped:
        print_wrapped(f"skipped: {name}: {reasons.get(name, 'it gave no reason')}")
    record(args, counts, seconds, "ok" if status == 0 else "failed")
    return status


def record(args, counts, seconds, status):
    if not args.summary:
        return
    with open(args.summary, "a", encoding="utf-8") as f:
        f.write(json.dumps({"stage": args.stage, **counts, "seconds": seconds, "status": status}) + "\n")


def print_table(path):
    rows = [json.loads(line) for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines() if line]
    columns = ("passed", "failed", "skipped")
    print(f"{'stage':<12}" + "".join(f"{c:>9}" for c in columns) + f"{'time':>10}  outcome")
    for row in rows:
        print(f"{row['stage']:<12}" + "".join(f"{row[c]:>9}" for c in columns)
              + f"{duration(row['seconds']):>10}  {row['status']}")
    totals = {c: sum(row[c] for row in rows) for c in columns}
    outcome = "ok" if all(row["status"] == "ok" for row in rows) else "failed"
    print(f"{'all':<12}" + "".join(f"{totals[c]:>9}" for c in columns)
          + f"{duration(sum(row['seconds'] for row in rows)):>10}  {outcome}")


def arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stage", default="tests")
    parser.add_argument("--summary", help="add the stage's counts to this file")
    parser.add_argument("--since", type=float, help="when the stage began, in seconds since the epoch")
    parser.add_argument("--build-failed", action="store_true", help="add a stage whose build failed")
    parser.add_argument("--every-test", action="store_true", help="a line for every test, not only failed ones")
    parser.add_argument("--table", metavar="FILE", help="print the stages of FILE as a table")
    parser.add_argument("build", nargs="?")
    parser.add_argument("ctest", nargs=argparse.REMAINDER)
    return parser.parse_args(argv)


def main(argv):
    args = arguments(argv)
    if args.table:
        print_table(args.table)
        return 0
    if args.build_failed:
        record(args, {"passed": 0, "failed": 0, "skipped": 0}, time.time() - (args.since or time.time()),
               "build failed")
        return 1
    return run_stage(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
