"""The speed and memory the tool must reach, and how a measurement is
judged against them. Time ratios are ratios of median wall-clock times,
which the outliers of a shared machine move least; each carries the spread
of both of its terms (relative standard deviations added in quadrature),
so that a PASS or MISS can be read against the noise of the run. A target
holds on every package, or on those whose row in gen/catalogue.py names
its label."""

import dataclasses
import math
import operator

from catalogue import PACKAGES
from measure import BASELINE, INSPECT_GZIP, REPACK, TOOL

MIB = 1024  # KiB


@dataclasses.dataclass(frozen=True)
class Target:
    label: str
    numerator: str    # command label, "rss" for the tool's peak memory, or "budget"
                      # for the tool's CPU time over the ingest budget
    denominator: str  # command label; unused for "rss"
    compare: str      # "<=", ">=" or ">"
    bound: float
    measure: str = "median_s"  # or "cpu_s": user and system time
    every: bool = False  # on every package, or on those that name it

    def applies(self, package):
        known = PACKAGES.get(package)
        if self.every:
            return not (known and known.packs)  # a tree is not a package a store inspects
        return known is not None and self.label in known.targets


# The ingest budget of the operators' guide: the CPU time a run may take
# at worst, a fixed part and a part per megabyte (10^6 bytes) of upload.
BUDGET_FIXED_S = 1.0
BUDGET_PER_MB_S = 0.12


def budget_s(compressed_bytes):
    return BUDGET_FIXED_S + BUDGET_PER_MB_S * compressed_bytes / 1e6


TARGETS = (
    Target("time <= 0.90 x igzip", TOOL, BASELINE, "<=", 0.90),
    Target("CPU <= 0.90 x igzip", TOOL, BASELINE, "<=", 0.90, "cpu_s"),
    Target("CPU <= gzip -d", TOOL, "gzip", "<=", 1.0, "cpu_s"),
    Target("CPU <= igzip -d", TOOL, BASELINE, "<=", 1.0, "cpu_s"),
    Target("bsdtar / tool >= 2", "bsdtar", TOOL, ">=", 2.0),
    Target("tar / tool >= 3.5", "tar", TOOL, ">=", 3.5),
    Target("time <= 1.10 x igzip", TOOL, BASELINE, "<=", 1.10),
    Target("faster than bsdtar", "bsdtar", TOOL, ">", 1.0),
    Target("faster than gzip -6", "gzip -6", TOOL, ">", 1.0),
    Target("peak RSS <= 4 MiB", "rss", TOOL, "<=", 4 * MIB),
    Target("repack <= 1.5 x inspect + gzip -6", REPACK, INSPECT_GZIP, "<=", 1.5),
    Target("peak RSS <= 32 MiB", "rss", TOOL, "<=", 32 * MIB, every=True),
    Target("CPU <= budget / 2", "budget", TOOL, "<=", 0.5, "cpu_s", every=True),
)
_UNKNOWN = {label for p in PACKAGES.values() for label in p.targets} - {t.label for t in TARGETS}
if _UNKNOWN:
    raise LookupError(f"gen/catalogue.py names targets that TARGETS lacks: {sorted(_UNKNOWN)}")

_COMPARE = {"<=": operator.le, ">=": operator.ge, ">": operator.gt}


def ratio(rows, numerator, denominator, measure="median_s"):
    """Median time (or mean CPU time) of numerator over that of
    denominator, with its spread; None when either was not measured. CPU
    times are means of whole rounds and carry no spread of their own."""
    a, b = rows.get(numerator), rows.get(denominator)
    if not a or not b or not a.get(measure) or not b.get(measure):
        return None
    value = a[measure] / b[measure]
    if measure != "median_s":
        return value, 0.0
    spread = value * math.hypot(a["stddev_s"] / a["mean_s"], b["stddev_s"] / b["mean_s"])
    return value, spread


def judge(package, rows):
    """Yields (target, value, spread, status) for every target of package;
    rows maps command label to its measured row. The status is PASS, MISS
    or n/a (the tool was not measured on the package)."""
    for target in TARGETS:
        if not target.applies(package):
            continue
        tool = rows.get(TOOL)
        if target.numerator == "rss":
            measured = (tool["peak_rss_kib"], 0.0) if tool and tool.get("peak_rss_kib") else None
        elif target.numerator == "budget":
            measured = ((tool["cpu_s"] / budget_s(tool["compressed_bytes"]), 0.0)
                        if tool and tool.get("cpu_s") and tool.get("compressed_bytes") else None)
        else:
            measured = ratio(rows, target.numerator, target.denominator, target.measure)
        if measured is None:
            yield target, None, None, "n/a"
            continue
        value, spread = measured
        ok = _COMPARE[target.compare](value, target.bound)
        yield target, value, spread, "PASS" if ok else "MISS"
