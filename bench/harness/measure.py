"""Running the tool and its peers on one package: the acceptance check,
wall-clock time through hyperfine and peak resident memory through
/usr/bin/time."""

import json
import os
import shlex
import statistics
import subprocess
import tempfile

TOOL = "norva-store"
BASELINE = "igzip"


PEERS = (BASELINE, "bsdtar", "tar")


def commands(tool, package, peers=PEERS):
    """Label and argument vector of the tool and each of peers, the tool
    first. Output goes to /dev/null (hyperfine --output=null, or redirected
    here)."""
    every = {
        BASELINE: ["igzip", "-d", "-c", package],
        "bsdtar": ["bsdtar", "-tzf", package],
        "tar": ["tar", "-tzf", package],
        "gzip": ["gzip", "-d", "-c", package],
    }
    return {TOOL: [tool, "inspect", package], **{p: every[p] for p in peers}}


def check_tool(tool, described):
    """None when the tool accepts the package and counts what the generator
    wrote, else the reason it cannot be timed on it."""
    if not tool:
        return "the tool did not build"
    if not os.access(tool, os.X_OK):
        return f"no executable at {tool}"
    run = subprocess.run([tool, "inspect", described["path"]], capture_output=True)
    if run.returncode != 0:
        message = run.stderr.decode(errors="replace").strip().splitlines()
        return f"status {run.returncode}: {message[0] if message else '(no message)'}"
    try:
        report = json.loads(run.stdout)
    except ValueError:
        return "the report is not JSON"
    for key in ("files", "bytes"):
        if report.get(key) != described[key]:
            return f"reported {key} {report.get(key)}, the package has {described[key]}"
    return None


def time_commands(argvs, runs, warmup, rounds, raw_dir, progress):
    """Times every command runs times in all, in rounds of one hyperfine
    invocation each. Each round runs all commands, in an order rotated
    from round to round, so that a slow spell of the shared machine falls
    on all of them alike. Returns label -> (wall-clock seconds of each
    run, CPU seconds of each round's runs in all)."""
    os.makedirs(raw_dir, exist_ok=True)
    labels = list(argvs)
    times = {label: ([], []) for label in labels}
    rounds = max(1, min(rounds, runs))
    for r in range(rounds):
        share = runs // rounds + (1 if r < runs % rounds else 0)
        order = labels[r % len(labels):] + labels[:r % len(labels)]
        export = os.path.join(raw_dir, f"round-{r + 1}.json")
        cmd = ["hyperfine", "-N", "--style", "none", "--output", "null",
               "--runs", str(share), "--export-json", export]
        if r == 0 and warmup:
            cmd += ["--warmup", str(warmup)]
        for label in order:
            cmd += ["-n", label, shlex.join(argvs[label])]
        progress(f"round {r + 1}/{rounds}: {share} run(s) of each command")
        # hyperfine's warnings about outliers repeat every round; the spread
        # in the results says the same once.
        run = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"hyperfine failed: {run.stderr.strip()}")
        with open(export) as f:
            for result in json.load(f)["results"]:
                wall, cpu = times[result["command"]]
                wall += result["times"]
                cpu.append((result["user"] + result["system"]) * len(result["times"]))
    return times


def peak_rss_kib(argv, repeats):
    """The largest peak resident set size over repeats runs, in KiB. For a
    command that starts helpers (tar -z starts gzip) it is the largest of
    any one process, as wait4 reports it."""
    peak = 0
    with tempfile.NamedTemporaryFile("r") as out:
        for _ in range(repeats):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            out.seek(0)
            peak = max(peak, int(out.read().split()[-1]))
    return peak


def summary(seconds, cpu_seconds):
    """Wall-clock statistics of the runs, and their mean CPU time (user and
    system, helper processes included), which waiting for a busy processor
    does not inflate."""
    return {
        "runs": len(seconds),
        "cpu_s": sum(cpu_seconds) / len(seconds),
        "mean_s": statistics.fmean(seconds),
        "stddev_s": statistics.stdev(seconds) if len(seconds) > 1 else 0.0,
        "median_s": statistics.median(seconds),
        "min_s": min(seconds),
        "max_s": max(seconds),
    }
