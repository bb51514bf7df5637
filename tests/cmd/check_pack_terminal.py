#!/usr/bin/env python3
"""norva-pack writes progress and a closing line only to a terminal: under
a pseudo-terminal, a progress line rewritten in place, taken off before
the closing line or a failure line; with standard error a pipe, or with
--quiet, nothing on success.

    check_pack_terminal.py <norva-pack> <examples dir>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

pack, examples = sys.argv[1], sys.argv[2]
failures = []
RESTART = "\r\x1b[K"
PROGRESS = re.compile(r"packing: [\d.]+ (B|KiB|MiB|GiB) of [\d.]+ (B|KiB|MiB|GiB)(, .*/s, \d+:\d\d left)?")


def on_terminal(*args):
    """norva-pack's status and what it wrote to its standard error, a
    pseudo-terminal."""
    main, child = os.openpty()
    run = subprocess.Popen([pack, *args], stdout=subprocess.DEVNULL, stderr=child)
    os.close(child)
    written = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # EIO: every holder of the terminal has closed it
            break
        if not chunk:
            break
        written += chunk
    os.close(main)
    return run.wait(), written.decode("utf-8", "replace").replace("\r\n", "\n")


def on_pipe(*args):
    run = subprocess.run([pack, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return run.returncode, run.stderr


def main():
    with tempfile.TemporaryDirectory() as scratch:
        tree = os.path.join(scratch, "app")
        shutil.copytree(os.path.join(examples, "hello"), tree)
        package = os.path.join(scratch, "app.nvpk")

        status, written = on_terminal(tree, package)
        pieces = written.split(RESTART)
        closing = f'packed "{package}": '
        if status != 0 or not written.startswith(RESTART) or not pieces[-1].startswith(closing):
            failures.append(f"on a terminal: status {status}, {written!r}; want progress, then the closing line")
        elif not all(PROGRESS.fullmatch(p) for p in pieces[1:-1]) or len(pieces) < 3:
            failures.append(f"on a terminal: progress lines {pieces[1:-1]!r}")
        elif not re.fullmatch(r"[\d.]+ (B|KiB|MiB), 8 files of 569 B; norva-store inspect accepts it\n",
                              pieces[-1][len(closing):]):
            failures.append(f"on a terminal: closing line {pieces[-1]!r}")

        for case, result in (("standard error a pipe", on_pipe(tree, package)),
                             ("--quiet on a terminal", on_terminal("--quiet", tree, package))):
            if result != (0, ""):
                failures.append(f"{case}: {result!r}; want status 0 and nothing written")

        # A failure takes the progress line off before its own line.
        os.chmod(os.path.join(tree, "rootfs", "app", "bin", "hello"), 0o4755)
        status, written = on_terminal(tree, package)
        want = 'pack: inspect: setuid/setgid entry forbidden: "rootfs/app/bin/hello"\n'
        if status != 1 or not written.endswith(RESTART + want):
            failures.append(f"failing on a terminal: status {status}, {written!r}; want the line after {RESTART!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
