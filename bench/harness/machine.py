"""What the benchmark ran on. The ratios to igzip depend on the processor
(the same build measured 0.94 x igzip on one x86-64 model and 0.81 x on
another), so each run records it beside its results."""

import os
import platform
import subprocess

from measure import COMPRESSORS, PEER_COMMANDS


def processor():
    """The model name, with family and model numbers, which a virtual
    machine's bare name ("AMD EPYC") leaves out."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or platform.machine()
    if "cpu family" in fields and "model" in fields:
        name += f" (family {fields['cpu family']}, model {fields['model']})"
    return name


def version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "not found"
    lines = (out.stdout or out.stderr).splitlines()
    return lines[0].strip() if lines else "unknown"


def programs():
    """Every program a peer runs, once each: the compressors a tree is
    packed with run under bash, which is not one of them, and the build's
    own programs (norva-repack's peers) have no version of their own."""
    names = [argv[0] for argv in PEER_COMMANDS.values() if argv and argv[0] != "bash"]
    names += [command.split()[0] for command in COMPRESSORS.values()]
    return list(dict.fromkeys(names))


def describe():
    """Lines of `key: value` naming the processor, the kernel and the
    version of every peer a package may be timed against."""
    return [
        f"processor: {processor()}, {os.cpu_count()} logical CPUs",
        f"kernel: {platform.system()} {platform.release()}",
    ] + [f"{name}: {version([name, '--version'])}" for name in programs()]


def write(path, stamp):
    with open(path, "w") as f:
        f.write(f"measured: {stamp}\n")
        for line in describe():
            f.write(line + "\n")
