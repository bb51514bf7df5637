"""The measuring and judging side of the harness: which runs of the tool
count, how hyperfine's rounds add up, and how results turn into PASS and
MISS. Run: python3 -m unittest discover -s bench/tests"""

import contextlib
import io
import os
import pathlib
import shutil
import stat
import sys
import tempfile
import unittest
from unittest import mock

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [os.path.join(BENCH, "harness"), os.path.join(BENCH, "gen")]

import cli  # noqa: E402
import measure  # noqa: E402
from catalogue import PACKAGES  # noqa: E402
import report  # noqa: E402
from targets import budget_s, judge  # noqa: E402


def row(package, command, mean, stddev=0.0, rss=1000, cpu=None, compressed=10**8):
    return {"package": package, "command": command, "status": "ok", "runs": 5,
            "mean_s": mean, "median_s": mean, "stddev_s": stddev, "peak_rss_kib": rss,
            "cpu_s": mean if cpu is None else cpu, "compressed_bytes": compressed}


class CatalogueTest(unittest.TestCase):
    def test_every_package_is_timed_against_known_peers(self):
        # A target it names that the harness lacks stops the import of
        # targets.py; a peer would fail only when its package is timed.
        for name, package in PACKAGES.items():
            with self.subTest(name):
                self.assertLessEqual(set(package.peers), set(measure.PEER_COMMANDS))


class ToolOutcomeTest(unittest.TestCase):
    def test_outcomes(self):
        described = {"path": "/dev/null", "files": 3, "bytes": 70}
        report = 'printf \'{\\n  "manifest": {},\\n  "files": 3,\\n  "bytes": %s\\n}\\n\''
        cases = [
            (report % 70, "accepted"),
            (report % 71, "reported bytes 71, the package has 70"),
            ("echo 'inspect: unsafe path \"./a\"' >&2; exit 1",
             'status 1: inspect: unsafe path "./a"'),
            ("echo '{}'", "the report does not end in its counts"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            tool = os.path.join(tmp, "tool")
            for script, expected in cases:
                with self.subTest(script):
                    with open(tool, "w") as f:
                        f.write(f"#!/bin/sh\n{script}\n")
                    os.chmod(tool, stat.S_IRWXU)
                    self.assertEqual(measure.tool_outcome(tool, described), expected)
            self.assertIn("no executable", measure.tool_outcome(tmp + "/missing", described))
        self.assertEqual(measure.expected_outcome(""), "accepted")
        self.assertEqual(measure.expected_outcome("output: x"), "status 1: output: x")


@unittest.skipUnless(shutil.which("hyperfine"), "hyperfine is not installed")
class TimeCommandsTest(unittest.TestCase):
    def test_runs_are_spread_over_rounds(self):
        argvs = {"a": ["true"], "b": ["sleep", "0"]}
        with tempfile.TemporaryDirectory() as tmp:
            times = measure.time_commands(argvs, runs=7, warmup=1, rounds=3, raw_dir=tmp,
                                          progress=lambda m: None)
            self.assertEqual(sorted(os.listdir(tmp)), ["round-1.json", "round-2.json",
                                                       "round-3.json"])
        self.assertEqual({k: (len(wall), len(cpu)) for k, (wall, cpu) in times.items()},
                         {"a": (7, 3), "b": (7, 3)})


def file_state(path):
    """What rewriting a file would change, even with the same bytes."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, pathlib.Path(path).read_bytes()


WITHIN_BOUNDS = {"peak RSS <= 32 MiB": "PASS", "CPU <= budget / 2": "PASS"}


class JudgeTest(unittest.TestCase):
    def statuses(self, package, rows):
        return {t.label: status for t, _, _, status in judge(package, rows)}

    def test_targets(self):
        tool, igzip = measure.TOOL, measure.BASELINE
        repack, held_to = measure.REPACK, measure.INSPECT_GZIP
        cases = [
            ("big", {tool: 0.89, igzip: 1.0, "bsdtar": 2.1, "tar": 3.7, repack: 14.9, held_to: 10.0},
             {"time <= 0.90 x igzip": "PASS", "CPU <= 0.90 x igzip": "PASS",
              "bsdtar / tool >= 2": "PASS", "tar / tool >= 3.5": "PASS",
              "peak RSS <= 4 MiB": "PASS", "repack <= 1.5 x inspect + gzip -6": "PASS", **WITHIN_BOUNDS}),
            ("big", {tool: 1.10, igzip: 1.0, "bsdtar": 2.1, "tar": 3.7, repack: 15.1, held_to: 10.0},
             {"time <= 0.90 x igzip": "MISS", "CPU <= 0.90 x igzip": "MISS",
              "bsdtar / tool >= 2": "MISS", "tar / tool >= 3.5": "MISS",
              "peak RSS <= 4 MiB": "PASS", "repack <= 1.5 x inspect + gzip -6": "MISS", **WITHIN_BOUNDS}),
            ("small", {tool: 1.0, igzip: 1.0, "bsdtar": 1.0, "tar": 3.0},
             {"time <= 1.10 x igzip": "PASS", "faster than bsdtar": "MISS",
              "peak RSS <= 4 MiB": "PASS", **WITHIN_BOUNDS}),
            ("mid", {tool: 9.0, igzip: 1.0},
             {"time <= 0.90 x igzip": "MISS", "CPU <= 0.90 x igzip": "MISS",
              "repack <= 1.5 x inspect + gzip -6": "n/a",
              "peak RSS <= 4 MiB": "PASS", "peak RSS <= 32 MiB": "PASS", "CPU <= budget / 2": "MISS"}),
            ("onelit", {tool: 0.8, igzip: 0.9, "gzip": 0.7},
             {"CPU <= gzip -d": "MISS", "CPU <= igzip -d": "PASS", **WITHIN_BOUNDS}),
        ]
        for package, means, expected in cases:
            with self.subTest(package=package, means=means):
                rows = {c: row(package, c, m) for c, m in means.items()}
                self.assertEqual(self.statuses(package, rows), expected)

    def test_memory_budget_and_missing_tool(self):
        rows = {measure.TOOL: row("many", measure.TOOL, 1.0, rss=4097),
                measure.BASELINE: row("many", measure.BASELINE, 1.0)}
        self.assertEqual(self.statuses("many", rows)["peak RSS <= 4 MiB"], "MISS")
        self.assertEqual(self.statuses("many", rows)["peak RSS <= 32 MiB"], "PASS")
        half = budget_s(10**6) / 2
        for cpu, status in ((half, "PASS"), (half * 1.01, "MISS")):
            rows = {measure.TOOL: row("tinyrecords", measure.TOOL, 9.0, cpu=cpu, compressed=10**6,
                                      rss=32 * 1024 + 1)}
            self.assertEqual(self.statuses("tinyrecords", rows),
                             {"peak RSS <= 32 MiB": "MISS", "CPU <= budget / 2": status})
        del rows[measure.TOOL]
        self.assertEqual(set(self.statuses("many", rows).values()), {"n/a"})

    def test_ratio_spread_combines_both_terms(self):
        rows = {measure.TOOL: row("many", measure.TOOL, 2.0, stddev=0.06),
                measure.BASELINE: row("many", measure.BASELINE, 1.0, stddev=0.04)}
        (_, value, spread, _), *_ = judge("many", rows)
        self.assertAlmostEqual(value, 2.0)
        self.assertAlmostEqual(spread, 0.1)  # 2 * hypot(0.03, 0.04)

    def test_time_axis_holds_every_bar(self):
        self.assertEqual(report.time_axis_range([(1.0, 0.0), (0.5, 0.0)]), (0.125, 32.0))
        # A bar of 0.12 whose spread reaches 0.09 needs an axis from 1/16.
        self.assertEqual(report.time_axis_range([(1.0, 0.0), (0.12, 0.03)]), (0.0625, 32.0))
        self.assertEqual(report.time_axis_range([(1.0, 0.0), (40.0, 0.0)]), (0.125, 64.0))

class ResultsFileTest(unittest.TestCase):
    def test_rerun_replaces_only_its_packages_and_survives_a_round_trip(self):
        old = [row("big", measure.TOOL, 3.0), row("big", measure.BASELINE, 2.5),
               row("small", measure.TOOL, 0.5)]
        new = [row("small", measure.BASELINE, 0.004), row("small", measure.TOOL, 0.005)]
        rows = report.merge(old, new)
        report.add_ratios(rows)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.csv")
            report.write_csv(path, report.FIELDS, rows)
            loaded = report.load(path)
        self.assertEqual([(r["package"], r["command"], r["mean_s"]) for r in loaded],
                         [("small", measure.TOOL, 0.005), ("small", measure.BASELINE, 0.004),
                          ("big", measure.TOOL, 3.0), ("big", measure.BASELINE, 2.5)])
        self.assertAlmostEqual(loaded[0]["ratio_to_igzip"], 1.25)
        self.assertAlmostEqual(loaded[2]["ratio_to_igzip"], 1.2)

    def test_report_shows_the_files_as_they_are_and_writes_neither(self):
        rows = [dict(row("small", c, m), files=12, bytes=51200, measured_at="2026-01-01T00:00Z")
                for c, m in ((measure.TOOL, 0.005), (measure.BASELINE, 0.004))]
        report.add_ratios(rows)
        targets = report.target_rows(rows)
        # A verdict the rows would not give: the report must show the
        # measuring run's verdicts, not judge again.
        targets[0]["status"] = "MISS-AS-RECORDED"
        with tempfile.TemporaryDirectory() as results:
            files = {name: os.path.join(results, name) for name in ("results.csv", "targets.csv")}
            report.write_csv(files["results.csv"], report.FIELDS, rows)
            report.write_csv(files["targets.csv"], report.TARGET_FIELDS, targets)
            before = {name: file_state(path) for name, path in files.items()}
            out = io.StringIO()
            with contextlib.redirect_stdout(out), mock.patch.object(report, "plot"):
                self.assertEqual(cli.main(["--report", "--results", results]), 0)
            self.assertEqual({name: file_state(path) for name, path in files.items()}, before)
            self.assertEqual(sorted(os.listdir(results)), sorted(files))
        self.assertIn("== small: 12 entries", out.getvalue())
        self.assertIn("MISS-AS-RECORDED", out.getvalue())

    def test_report_without_results_fails(self):
        with tempfile.TemporaryDirectory() as results, contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(cli.main(["--report", "--results", results]), 1)
            self.assertEqual(os.listdir(results), [])


if __name__ == "__main__":
    unittest.main()
