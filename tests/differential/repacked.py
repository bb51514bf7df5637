"""Accepted packages repacked: norva-repack's output must come with the
report the listing holds, byte for byte, and every reader must extract
from it the tree the walk listed of the upload. The output is in the
canonical form, one layout that every reader reads alike, so this holds
by construction; the harness checks that it does."""

import os
import subprocess

TIMEOUT = 120  # seconds, as for a reader


def differences(repack, package_path, listing, work, compare_readers):
    """By reader, what differs in the repacked package of an accepted one;
    compare_readers is run.py's, extracting with every reader."""
    output = package_path[:-len(".nvpk")] + "-repacked.nvpk"
    try:
        done = subprocess.run([repack, package_path, output], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"repack": ["norva-repack: no outcome after %d s" % TIMEOUT]}
    if done.returncode != 0:
        return {"repack": ["norva-repack exits %d: %s" % (done.returncode, done.stderr.decode(errors="replace")[:200])]}
    found = {}
    if done.stdout.decode(errors="replace") != listing["report"]:
        found["repack"] = ["norva-repack's report differs from the tool's"]
    try:
        for reader, lines in compare_readers(output, listing, work).items():
            found["repacked: " + reader] = lines
    finally:
        os.remove(output)
    return found
