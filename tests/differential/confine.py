"""A private mount namespace in which every file system is read-only but
the work folder, so that no extractor can write outside it whatever a
package makes it do. Extractors are kept inside their folders by their own
rules and by the guard in tarfile_extract.py too; this holds if those fail."""

import os
import subprocess
import sys

MARK = "NVPK_DIFFERENTIAL_CONFINED"


def reexec_confined(work, *writable):
    """Runs this program again inside the namespace, where only `work` and
    the `writable` folders can be written; returns its status, or None when
    no namespace can be had here (not root, no unshare)."""
    if os.environ.get(MARK) or os.geteuid() != 0:
        return None
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    # Each folder bound onto itself is a mount of its own, which keeps its
    # write access when the root is made read-only.
    script = ('n=$1; shift; while [ "$n" -gt 0 ]; do mount --bind "$1" "$1" || exit 1; shift; n=$((n-1)); done; '
              'mount -o remount,bind,ro / && exec "$@"')
    folders = [work, *writable]
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "confine", str(len(folders)),
               *folders, sys.executable, *sys.argv]
    return subprocess.run(command, env=dict(os.environ, **{MARK: work})).returncode


def confined_work():
    """The work folder handed down by reexec_confined, if confined."""
    return os.environ.get(MARK)
