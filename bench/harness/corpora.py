"""The tool's peak memory on the fuzz corpora: every input that is a
package, or becomes one when wrapped (a tar stream gzip-compressed, a
manifest packed beside its entrypoint), run once under /usr/bin/time. The
inflate and path corpora hold no packages and are left out."""

import gzip
import os

import manifests
import measure

CORPORA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus")
WRAP = {
    "inspect_fuzz": lambda data: data,
    "inspect_diff_fuzz": lambda data: data,
    "tar_fuzz": lambda data: gzip.compress(data, 6, mtime=0),
    "manifest_fuzz": manifests.package,
}
BOUND_KIB = 32 << 10  # the peak resident memory no run may exceed
SHOWN = 10


def peaks(tool, work, log):
    """(peak KiB, corpus/input) of every input, largest first."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "input.nvpk")
    found = []
    for corpus, wrap in WRAP.items():
        directory = os.path.join(CORPORA, corpus)
        names = sorted(os.listdir(directory))
        log(f"{corpus}: {len(names)} inputs")
        for name in names:
            with open(os.path.join(directory, name), "rb") as f:
                data = wrap(f.read())
            with open(path, "wb") as f:
                f.write(data)
            kib = measure.peak_rss_kib([tool, "inspect", path], 1, check=False)
            found.append((kib, f"{corpus}/{name}"))
    os.unlink(path)
    return sorted(found, reverse=True)


def main(tool, work, log):
    """Prints the largest peaks; fails when any is over the bound."""
    found = peaks(tool, work, log)
    print(f"peak resident memory of {tool} on {len(found)} fuzz corpus inputs, largest first:")
    for kib, where in found[:SHOWN]:
        print(f"{kib / 1024:8.2f} MiB  {where}")
    over = [w for kib, w in found if kib > BOUND_KIB]
    if over:
        print(f"{len(over)} over {BOUND_KIB // 1024} MiB")
    return 1 if over else 0
