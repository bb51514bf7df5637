"""Packages cached under a name that carries a hash of everything that
decides their bytes: the generator's source, the package's parameters, the
tool's limits and the versions of Python and gzip. A change to any of them
builds anew; otherwise the cached file is used as it is. The catalogue's
source is left out: what it says of a package's bytes is in the recipe's
parameters, and the rest (runs, peers, targets) does not touch them."""

import glob
import hashlib
import json
import os
import platform
import shutil
import subprocess
import time

import limits
from pack import write_package
from packages import plan

GEN_DIR = os.path.dirname(os.path.abspath(__file__))


def cache_key(recipe):
    h = hashlib.sha256()
    for source in sorted(glob.glob(os.path.join(GEN_DIR, "*.py"))):
        if os.path.basename(source) == "catalogue.py":
            continue
        with open(source, "rb") as f:
            h.update(os.path.basename(source).encode() + b"\0" + f.read())
    h.update(recipe.key().encode())
    h.update(json.dumps(limits.ALL, sort_keys=True).encode())
    h.update(".".join(platform.python_version_tuple()[:2]).encode())
    h.update(subprocess.run(["gzip", "--version"], capture_output=True, check=True).stdout
             .splitlines()[0])
    return h.hexdigest()[:12]


def ensure(recipe, cache_dir, log=print):
    """Returns the description of recipe's package, building it if needed:
    path, expected files and bytes (as the tool reports them), entrypoint.
    A tree (trees.py) is a directory, whose "compressed" size is its bytes."""
    stem = os.path.join(cache_dir, f"{recipe.name}-{cache_key(recipe)}")
    described = stem + ".json"
    path = stem + getattr(recipe, "suffix", ".nvpk")
    if os.path.exists(described) and os.path.exists(path):
        with open(described) as f:
            return json.load(f)

    os.makedirs(cache_dir, exist_ok=True)
    for stale in glob.glob(os.path.join(cache_dir, f"{recipe.name}-*.*")):
        shutil.rmtree(stale) if os.path.isdir(stale) else os.unlink(stale)
    log(f"building package {recipe.name} ...")
    started = time.monotonic()
    if hasattr(recipe, "write"):  # hostile and real packages and trees write themselves
        files, total = recipe.write(path)
        entrypoint = None
    else:
        p = plan(recipe)
        write_package(p, path)
        files, total = len(p.entries), p.total_bytes
        entrypoint = "/" + p.entrypoint.removeprefix("rootfs/")
    description = {
        "package": recipe.name,
        "path": path,
        "files": files,
        "bytes": total,
        "compressed": total if os.path.isdir(path) else os.path.getsize(path),
        "entrypoint": entrypoint,
        "build_seconds": round(time.monotonic() - started, 1),
    }
    with open(described + ".tmp", "w") as f:
        json.dump(description, f, indent=2)
    os.replace(described + ".tmp", described)
    log(f"built {recipe.name}: {description['files']} entries, {description['bytes']} bytes, "
        f"{description['compressed']} compressed, in {description['build_seconds']} s")
    return description
