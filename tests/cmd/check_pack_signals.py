#!/usr/bin/env python3
"""norva-pack ended by SIGTERM, SIGINT or SIGKILL in the middle of a large
pack leaves no process and no file behind: its tar and gzips end with it,
by a signal rather than by finishing their work, and the destination's
directory shows no file at any moment, the package being written having
no name.

    check_pack_signals.py <norva-pack> <examples dir>

The script makes itself a child subreaper, so that the packer's children
become its own once the packer is gone: it sees every one of them and
reaps them. Every wait polls for the state it wants under a generous
deadline, so a loaded machine makes the test slower, never wrong.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
DEADLINE = 300  # seconds for any one state to come about
# Incompressible, so that gzip takes a few seconds over it even on a fast
# machine: long enough to be caught in the middle.
LARGE_FILE = 256 << 20

pack, examples = sys.argv[1], sys.argv[2]
failures = []
# Wait statuses of the orphans this subreaper reaped, by process id.
reaped = {}


def children_of(pid):
    """The processes whose parent is pid, with their command names."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            found[int(entry)] = name
    return found


def wait_until(what, condition):
    """Polls condition until it holds; False when the deadline passes."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    failures.append(f"gave up waiting for {what}")
    return False


def reap():
    """Reaps every orphan handed to this subreaper that has ended."""
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        reaped[pid] = status


def alive(pid):
    reap()
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def check(signal_number, tree, scratch):
    name = signal.Signals(signal_number).name
    out = os.path.join(scratch, f"out-{name}")
    os.mkdir(out)
    packer = subprocess.Popen([pack, tree, os.path.join(out, "app.nvpk")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen_files = set()

    def compressing():
        seen_files.update(os.listdir(out))
        return "gzip" in children_of(packer.pid).values()

    if not wait_until(f"{name}: a gzip under norva-pack", compressing):
        packer.kill()
        packer.wait()
        return
    children = children_of(packer.pid)
    tar = [pid for pid, command in children.items() if command == "tar"]
    packer.send_signal(signal_number)
    status = packer.wait(timeout=DEADLINE)
    if status != -signal_number:
        failures.append(f"{name}: norva-pack ended with {status}, want {-signal_number}")
    wait_until(f"{name}: the end of {sorted(children.values())}",
               lambda: not any(alive(pid) for pid in children))
    left = [f"{pid} ({command})" for pid, command in children.items() if alive(pid)]
    if left:
        failures.append(f"{name}: still running after norva-pack ended: {', '.join(left)}")
    # tar reads the tree to the end of the pack, so it was mid-way: left
    # running, it would have finished and exited.
    if not tar:
        failures.append(f"{name}: no tar under norva-pack while gzip ran: {children}")
    for pid in tar:
        if pid not in reaped:
            failures.append(f"{name}: tar ({pid}) was not handed to this subreaper")
        elif not os.WIFSIGNALED(reaped[pid]):
            failures.append(f"{name}: tar ran on to the end: wait status {reaped[pid]:#x}")
    seen_files.update(os.listdir(out))
    if seen_files:
        failures.append(f"{name}: files seen in the destination's directory: {sorted(seen_files)}")


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"skipped: prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        tree = os.path.join(scratch, "app")
        shutil.copytree(os.path.join(examples, "hello"), tree)
        with open(os.path.join(tree, "rootfs", "app", "share", "large.bin"), "wb") as f:
            for _ in range(LARGE_FILE >> 20):
                f.write(os.urandom(1 << 20))
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            check(signal_number, tree, scratch)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
