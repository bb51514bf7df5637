"""Running the tool and its peers on one package: the acceptance check,
wall-clock time through hyperfine and peak resident memory through
/usr/bin/time. On a tree (gen/trees.py) the tool is norva-pack, beside
norva-store, and the peers are GNU tar piped into each compressor it was
chosen among."""

import json
import os
import re
import shlex
import statistics
import subprocess
import tempfile

TOOL = "norva-store"
BASELINE = "igzip"


# GNU tar's archive of a tree as norva-pack writes it, into a compressor
# and on to /dev/null: "$1" is the tree.
PACK_PIPE = ("set -o pipefail; tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner "
             "--mtime=@0 -h --hard-dereference --no-xattrs --no-acls --no-selinux "
             '-C "$1" -cf - manifest.json rootfs | {} > /dev/null')
# The compressors norva-pack was chosen among, by their labels.
COMPRESSORS = {
    "gzip -9": "gzip -9n",
    "gzip -6": "gzip -6n",
    "pigz -6": "pigz -6n",
    "split gzip -6": "split -b 4M --filter='gzip -6n'",
}
# Every peer a package may be timed against: its label and its command,
# the package's path to follow.
PEER_COMMANDS = {
    BASELINE: ["igzip", "-d", "-c"],
    "bsdtar": ["bsdtar", "-tzf"],
    "tar": ["tar", "-tzf"],
    "gzip": ["gzip", "-d", "-c"],
    **{label: ["bash", "-c", PACK_PIPE.format(compressor), "pack"] for label, compressor in COMPRESSORS.items()},
}


# Peers that run the build's own programs: norva-repack beside the tool,
# writing beside the package, and the pair it is held to, the tool's
# inspection and then gzip -6 of the package's tar (kept beside the
# package), in one shell.
REPACK = "norva-repack"
INSPECT_GZIP = "inspect + gzip -6"
PEER_COMMANDS.update({REPACK: [], INSPECT_GZIP: []})


def unpacked_tar(package):
    """The package's tar stream in a file beside it, written once."""
    tar = package.removesuffix(".nvpk") + ".tar"
    if not os.path.exists(tar):
        with open(tar + ".tmp", "wb") as out:
            subprocess.run(["gzip", "-d", "-c", package], stdout=out, check=True)
        os.replace(tar + ".tmp", tar)
    return tar


def own_peer(label, tool, package):
    if label == REPACK:
        return [os.path.join(os.path.dirname(tool), "norva-repack"), package,
                package.removesuffix(".nvpk") + "-repacked.nvpk"]
    return ["sh", "-c", '"$0" inspect "$1" > /dev/null && exec gzip -6 -c "$2" > /dev/null',
            tool, package, unpacked_tar(package)]


def is_tree(path):
    return os.path.isdir(path)


def packer(tool):
    """norva-pack, which the build puts beside norva-store."""
    return os.path.join(os.path.dirname(tool), "norva-pack")


def packed(tree):
    """Where norva-pack writes the package of a tree while it is timed."""
    return tree + ".nvpk"


def commands(tool, package, peers):
    """Label and argument vector of the tool and each of peers, the tool
    first. Output goes to /dev/null (hyperfine --output=null, or redirected
    here); norva-pack writes its package beside the tree. The peers that
    run the build's programs need the tool."""
    own = [packer(tool), "--quiet", package, packed(package)] if is_tree(package) else [tool, "inspect", package]
    argvs = {TOOL: own}
    for p in peers:
        if p in (REPACK, INSPECT_GZIP):
            if tool:
                argvs[p] = own_peer(p, tool, package)
        else:
            argvs[p] = PEER_COMMANDS[p] + [package]
    return argvs


ACCEPTED = "accepted"


def expected_outcome(refusal):
    """The outcome text a package's recipe asks for: accepted when it
    names no refusal, else status 1 with that line."""
    return f"status 1: {refusal}" if refusal else ACCEPTED


def tool_outcome(tool, described):
    """How the tool ends on the package, as text: "accepted" when it
    accepts it and counts what the generator wrote, else what it did. The
    counts are read from the report's last lines, which a report nested
    deeper than any JSON reader goes never reaches."""
    if not tool:
        return "the tool did not build"
    if not os.access(tool, os.X_OK):
        return f"no executable at {tool}"
    path = described["path"]
    if is_tree(path):
        pack = subprocess.run([packer(tool), path, packed(path)], capture_output=True)
        if pack.returncode != 0:
            message = pack.stderr.decode(errors="replace").strip().splitlines()
            return f"norva-pack status {pack.returncode}: {message[0] if message else '(no message)'}"
        path = packed(path)
    run = subprocess.run([tool, "inspect", path], capture_output=True)
    if run.returncode != 0:
        message = run.stderr.decode(errors="replace").strip().splitlines()
        return f"status {run.returncode}: {message[0] if message else '(no message)'}"
    counts = re.search(rb'\n  "files": (\d+),\n  "bytes": (\d+)\n}\n\Z', run.stdout)
    if not counts:
        return "the report does not end in its counts"
    for key, value in zip(("files", "bytes"), counts.groups()):
        if int(value) != described[key]:
            return f"reported {key} {int(value)}, the package has {described[key]}"
    return ACCEPTED


def time_commands(argvs, runs, warmup, rounds, raw_dir, progress, may_fail=False):
    """Times every command runs times in all, in rounds of one hyperfine
    invocation each. Each round runs all commands, in an order rotated
    from round to round, so that a slow spell of the shared machine falls
    on all of them alike. With may_fail, a command that ends with a
    non-zero status (a refusal) is timed like one that succeeds. Returns
    label -> (wall-clock seconds of each run, CPU seconds of each round's
    runs in all)."""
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
        if may_fail:
            cmd += ["--ignore-failure"]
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


def peak_rss_kib(argv, repeats, check=True):
    """The largest peak resident set size over repeats runs, in KiB. For a
    command that starts helpers (tar -z starts gzip) it is the largest of
    any one process, as wait4 reports it. With check false, a command that
    fails is measured like one that succeeds."""
    peak = 0
    with tempfile.NamedTemporaryFile("r") as out:
        for _ in range(repeats):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=check)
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
