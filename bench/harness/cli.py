"""Benchmarks `norva-store inspect` against igzip, bsdtar and GNU tar on
the generated packages. Run through bench/run.sh, which installs the
peers and builds the tool first; see docs/performance.md."""

import argparse
import datetime
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(BENCH, "gen"))

import cache  # noqa: E402
import machine  # noqa: E402
import measure  # noqa: E402
import corpora  # noqa: E402
import report  # noqa: E402
from catalogue import PACKAGES  # noqa: E402

ROUNDS = 5


def arguments(argv):
    parser = argparse.ArgumentParser(prog="bench/run.sh", description=__doc__)
    slow = [name for name, p in PACKAGES.items() if p.slow]
    unchecked = [name for name, p in PACKAGES.items() if not p.checked]
    parser.add_argument("packages", nargs="*", metavar="PACKAGE",
                        help=f"packages to run, of {', '.join(PACKAGES)} "
                             f"(default: all; in quick mode all but {', '.join(slow)})")
    parser.add_argument("--quick", action="store_true",
                        help="few runs, results under bench/cache/results-quick")
    parser.add_argument("--runs", type=int, help="runs per command, for every package")
    parser.add_argument("--report", action="store_true",
                        help="measure and write nothing: print the tables of the results and "
                             "targets files and draw the plot again")
    parser.add_argument("--outcomes", action="store_true",
                        help="time nothing: check that the tool accepts or refuses each package "
                             f"as its recipe says (default: all but {', '.join(unchecked)})")
    parser.add_argument("--corpora", action="store_true",
                        help="the tool's peak memory on every fuzz corpus input that is or wraps "
                             "into a package")
    parser.add_argument("--any-outcome", action="store_true",
                        help="time the tool whatever its outcome (an older binary)")
    parser.add_argument("--tool", help="the norva-store binary; empty: time the peers only",
                        default=os.path.join(BENCH, "..", "build", "release", "cmd",
                                             "norva-store", "norva-store"))
    parser.add_argument("--cache", default=os.path.join(BENCH, "cache"))
    parser.add_argument("--results", help="results directory (default: bench/results)")
    args = parser.parse_args(argv)
    unknown = [p for p in args.packages if p not in PACKAGES]
    if unknown:
        parser.error(f"unknown package {', '.join(unknown)}")
    if not args.packages:
        left_out = unchecked if args.outcomes else slow if args.quick else ()
        args.packages = [p for p in PACKAGES if p not in left_out]
    if args.results is None:
        args.results = (os.path.join(args.cache, "results-quick") if args.quick
                        else os.path.join(BENCH, "results"))
    return args


def utc_stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%MZ")


def log(message):
    print(message, file=sys.stderr, flush=True)


def wanted_outcome(name):
    """Ordinary packages are accepted; the others' recipes say."""
    return measure.expected_outcome(getattr(PACKAGES[name].recipe, "outcome", ""))


def bench_package(name, described, args):
    package = PACKAGES[name]
    runs, warmup, rss_repeats = package.runs.quick if args.quick else package.runs.full
    runs = args.runs or runs
    tool = args.tool and os.path.abspath(args.tool)
    argvs = measure.commands(tool, described["path"], package.peers)
    outcome = measure.tool_outcome(tool, described)
    wanted = wanted_outcome(name)
    rejected = None
    if outcome != wanted and not (args.any_outcome and outcome.startswith(("status", "accepted"))):
        rejected = f"{outcome} (wanted: {wanted})"
        log(f"{name}: the tool is left out: {rejected}")
        del argvs[measure.TOOL]
    log(f"{name}: timing {', '.join(argvs)} ({runs} runs each)")
    refused = measure.TOOL in argvs and outcome != measure.ACCEPTED
    times = measure.time_commands(argvs, runs, warmup, ROUNDS,
                                  os.path.join(args.cache, "raw", name),
                                  lambda m: log(f"{name}: {m}"), may_fail=refused)
    common = {"package": name, "files": described["files"], "bytes": described["bytes"],
              "compressed_bytes": described["compressed"], "measured_at": utc_stamp()}
    rows = []
    if rejected:
        rows.append(dict(common, command=measure.TOOL, status=f"rejected: {rejected}"))
    for label, argv in argvs.items():
        row = dict(common, command=label, status="ok", **measure.summary(*times[label]))
        if label == measure.TOOL:
            row["outcome"] = outcome
        row["peak_rss_kib"] = measure.peak_rss_kib(argv, rss_repeats, check=label != measure.TOOL)
        rows.append(row)
    return rows


def check_outcomes(described, tool):
    """Whether the tool ends on every package as its recipe says; prints a
    line a package."""
    wrong = 0
    for name, d in described.items():
        outcome = measure.tool_outcome(tool, d)
        wanted = wanted_outcome(name)
        ok = outcome == wanted
        wrong += not ok
        print(f"{'ok   ' if ok else 'WRONG'} {name}: {outcome}" + ("" if ok else f" (wanted: {wanted})"))
    return 1 if wrong else 0


def record(results, measured):
    """Writes the measured rows into the results directory, beside those of
    earlier runs for other packages, with their judgement against the
    targets and the machine; returns all rows and their targets."""
    os.makedirs(results, exist_ok=True)
    results_csv = os.path.join(results, "results.csv")
    rows = report.merge(report.load(results_csv), measured)
    report.add_ratios(rows)
    targets = report.target_rows(rows)
    report.write_csv(results_csv, report.FIELDS, rows)
    report.write_csv(os.path.join(results, "targets.csv"), report.TARGET_FIELDS, targets)
    machine.write(os.path.join(results, "machine.txt"), utc_stamp())
    return rows, targets


def main(argv):
    args = arguments(argv)
    results_csv = os.path.join(args.results, "results.csv")
    if args.report:
        # The files as the measuring run left them: a report never judges
        # or merges anew.
        rows = report.load(results_csv)
        if not rows:
            log(f"no results in {results_csv}: measure first (bash bench/run.sh)")
            return 1
        targets = report.load(os.path.join(args.results, "targets.csv"), report.TARGET_FIELDS)
    else:
        log(f"load average at start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        if args.corpora:
            return corpora.main(args.tool, os.path.join(args.cache, "corpora"), log)
        described = {name: cache.ensure(PACKAGES[name].recipe, args.cache, log)
                     for name in args.packages}
        if args.outcomes:
            return check_outcomes(described, args.tool)
        measured = []
        for name in args.packages:
            measured += bench_package(name, described[name], args)
        log(f"load average at end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        rows, targets = record(args.results, measured)
    print()
    report.print_tables(rows, targets)
    image = report.plot(rows, args.results, log)
    print(f"results: {results_csv}" + (f", plot: {image}" if image else ""))
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    sys.exit(main(sys.argv[1:]))
