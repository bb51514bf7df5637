"""Writes a plan as a package: a tar stream piped through gzip -6, the way
`tar -czf` packs (GNU header layout, 10 KiB records), or pax headers for
packages with long names."""

import os
import subprocess
import tarfile

from content import ContentSource
from packages import MTIME

BLOCK = 512
RECORD = 20 * BLOCK  # GNU tar's default blocking factor
GZIP_LEVEL = 6


def _header(entry, fmt):
    info = tarfile.TarInfo(entry.path)
    info.type = tarfile.DIRTYPE if entry.kind == "dir" else tarfile.REGTYPE
    info.size = 0 if entry.kind == "dir" else entry.size
    info.mode = entry.mode
    info.mtime = MTIME
    info.uname = info.gname = "root"
    info.pax_headers = dict(entry.pax)
    return info.tobuf(fmt, "utf-8", "strict")


def write_tar(plan, out):
    """Writes the archive to out (a binary stream); returns bytes written."""
    fmt = tarfile.PAX_FORMAT if plan.recipe.long_names else tarfile.GNU_FORMAT
    source = ContentSource(plan.recipe.seed + 2, plan.byte_budgets())
    written = 0
    for entry in plan.entries:
        header = _header(entry, fmt)
        out.write(header)
        written += len(header)
        if entry.kind == "dir":
            continue
        if entry.kind == "manifest":
            out.write(entry.data)
        else:
            for chunk in source.chunks(entry.kind, entry.size):
                out.write(chunk)
        pad = -entry.size % BLOCK
        out.write(bytes(pad))
        written += entry.size + pad
    end = 2 * BLOCK
    end += -(written + end) % RECORD
    out.write(bytes(end))
    return written + end


def write_package(plan, path):
    """Packs plan into path atomically: a partial file never has its name."""
    tmp = f"{path}.tmp{os.getpid()}"
    try:
        with open(tmp, "wb") as sink:
            gzip = subprocess.Popen(["gzip", f"-{GZIP_LEVEL}", "-n"], stdin=subprocess.PIPE,
                                    stdout=sink)
            try:
                write_tar(plan, gzip.stdin)
            finally:
                gzip.stdin.close()
                status = gzip.wait()
        if status != 0:
            raise RuntimeError(f"gzip failed with status {status}")
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
