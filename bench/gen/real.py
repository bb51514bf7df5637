"""A package of real files: regular files of this machine's /usr, packed
by GNU tar and gzip -6 the way a developer packs an app, under the tool's
limits (4096 entries, 256 MiB a file, 1 GiB in all). The files chosen
depend on the machine, so the package is not reproducible elsewhere; its
description records what it holds.

    python3 bench/gen/real.py OUT   writes one package
"""

import dataclasses
import json
import os
import stat
import subprocess
import sys
import tempfile

from limits import MAX_ENTRIES, MAX_EXPANDED_SIZE, MAX_FILE_SIZE

ROOTS = ("/usr/lib", "/usr/bin", "/usr/share", "/usr/include", "/usr/libexec")
BUDGET = 1000 << 20
SMALLEST = 16 << 10  # smaller files add entries faster than bytes
NAME_BYTES = 200


def choose(budget=BUDGET, max_files=MAX_ENTRIES - 64):
    """Regular files under ROOTS in name order, taking every k-th one so
    that each root and each kind of content is represented, until the
    budget or the entry limit is reached."""
    found = []
    for root in ROOTS:
        for top, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(top, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if (not stat.S_ISREG(st.st_mode) or st.st_size < SMALLEST
                        or st.st_size > MAX_FILE_SIZE or len(path) > NAME_BYTES
                        or not path.isascii() or not os.access(path, os.R_OK)):
                    continue
                found.append((path, st.st_size))
    total = sum(size for _, size in found)
    step = max(1, total // budget + 1)
    chosen, used = [], 0
    for i, (path, size) in enumerate(found):
        if i % step:
            continue
        if used + size > budget or len(chosen) >= max_files:
            break
        chosen.append(path)
        used += size
    return chosen, used


def _manifest(app_path):
    doc = {
        "format": "norvane.app/v1",
        "app_id": "org.example.bench.real",
        "name": "Real files (real benchmark)",
        "version": "1.0.0",
        "arch": "amd64",
        "entrypoint": [app_path],
        "runtime": {"profile": "norvane-base/1"},
        "sandbox": {"profile": "default"},
    }
    return (json.dumps(doc, indent=2) + "\n").encode()


def write(out, budget=BUDGET):
    """Packs the chosen files into out; returns (files, bytes) as the tool
    reports them."""
    chosen, used = choose(budget)
    entrypoint = next(p for p in chosen if p.startswith("/usr/bin/"))
    manifest = _manifest("/app" + entrypoint.removeprefix("/usr"))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "manifest.json"), "wb") as f:
            f.write(manifest)
        with open(os.path.join(tmp, "files"), "w") as f:
            f.writelines(p.removeprefix("/") + "\n" for p in chosen)
        opts = ["--owner=0", "--group=0", "--numeric-owner", "--mode=u+rw,go-w,a-s",
                "--hard-dereference", "--no-recursion", "--format=gnu"]
        tar = subprocess.Popen(
            ["tar", "-c", *opts, "-C", tmp, "manifest.json", "-C", "/",
             "--transform", "s,^usr/,rootfs/app/,", "-T", os.path.join(tmp, "files")],
            stdout=subprocess.PIPE)
        with open(out + ".part", "wb") as sink:
            gz = subprocess.run(["gzip", "-6", "-n"], stdin=tar.stdout, stdout=sink)
        tar.stdout.close()
        if tar.wait() != 0 or gz.returncode != 0:
            raise RuntimeError("tar or gzip failed")
        os.replace(out + ".part", out)
    return len(chosen) + 1, used + len(manifest)


@dataclasses.dataclass(frozen=True)
class RealRecipe:
    name: str
    budget: int
    what: str

    def key(self):
        return json.dumps(dataclasses.asdict(self), sort_keys=True)

    def write(self, path):
        return write(path, self.budget)


if __name__ == "__main__":
    assert BUDGET < MAX_EXPANDED_SIZE
    print(write(sys.argv[1]))
