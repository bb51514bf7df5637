"""Results: the rows of one measurement per package and command, kept in
results.csv (merged with earlier runs, package by package) and judged in
targets.csv, both written by a measuring run only; shown as a table per
package with the targets, and drawn by gnuplot."""

import csv
import math
import os
import shutil
import subprocess

from catalogue import PACKAGES
from measure import BASELINE, COMPRESSORS, INSPECT_GZIP, REPACK, TOOL
from targets import judge, ratio as time_ratio

# The catalogue's order; packages of earlier runs that it no longer holds
# follow in name order.
PACKAGE_ORDER = tuple(PACKAGES)
COMMAND_ORDER = (TOOL, BASELINE, "bsdtar", "tar", "gzip", REPACK, INSPECT_GZIP) + tuple(COMPRESSORS)
DISPLAY = {
    TOOL: "norva-store inspect PKG",
    BASELINE: "igzip -d -c PKG > /dev/null",
    "bsdtar": "bsdtar -tzf PKG > /dev/null",
    "tar": "tar -tzf PKG > /dev/null",
    "gzip": "gzip -d -c PKG > /dev/null",
    REPACK: "norva-repack PKG OUT",
    INSPECT_GZIP: "inspect PKG; gzip -6 -c TAR",
    **{label: f"tar | {label} > /dev/null" for label in COMPRESSORS},
}
# The tool's line on a tree.
PACKER_DISPLAY = "norva-pack TREE PKG"
FIELDS = ("package", "command", "status", "outcome", "runs", "mean_s", "stddev_s", "median_s", "min_s",
          "max_s", "cpu_s", "ratio_to_igzip", "peak_rss_kib", "files", "bytes", "compressed_bytes",
          "measured_at")
TARGET_FIELDS = ("package", "target", "value", "spread", "bound", "status")
_INTS = {"runs", "peak_rss_kib", "files", "bytes", "compressed_bytes"}
_FLOATS = {"mean_s", "stddev_s", "median_s", "min_s", "max_s", "cpu_s", "ratio_to_igzip",
           "value", "spread", "bound"}
COLORS = {TOOL: "#d95f02", BASELINE: "#7570b3", "bsdtar": "#1b9e77", "tar": "#a6761d",
          "gzip": "#666666", REPACK: "#e7298a", INSPECT_GZIP: "#66a61e"}
PLOT_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plot.gp")


def _sort_key(row):
    def position(order, name):
        return order.index(name) if name in order else len(order)
    return (position(PACKAGE_ORDER, row["package"]), row["package"],
            position(COMMAND_ORDER, row["command"]), row["command"])


def _parse(key, text):
    if text in ("", None) or key not in _INTS | _FLOATS:
        return text or None
    return int(text) if key in _INTS else float(text)


def _format(value):
    if value is None:
        return ""
    return f"{value:.6g}" if isinstance(value, float) else str(value)


def load(path, fields=FIELDS):
    """The rows of a results (or, with TARGET_FIELDS, targets) file, numbers
    parsed; a column the file lacks reads as empty, a missing file as no
    rows."""
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return [{k: _parse(k, r.get(k)) for k in fields} for r in csv.DictReader(f)]


def merge(old, new):
    """The rows of new, and those of old for packages that new lacks."""
    fresh = {r["package"] for r in new}
    rows = [r for r in old if r["package"] not in fresh] + list(new)
    return sorted(({k: r.get(k) for k in FIELDS} for r in rows), key=_sort_key)


def add_ratios(rows):
    """Fills ratio_to_igzip (of median times) from the baseline row of the
    same package."""
    base = {r["package"]: r["median_s"] for r in rows if r["command"] == BASELINE}
    for r in rows:
        b = base.get(r["package"])
        r["ratio_to_igzip"] = r["median_s"] / b if b and r.get("median_s") else None


def by_package(rows):
    packages = {}
    for r in rows:
        packages.setdefault(r["package"], {})[r["command"]] = r
    return packages


def write_csv(path, fields, rows):
    tmp = path + ".tmp"
    with open(tmp, "w", newline="") as f:
        out = csv.DictWriter(f, fieldnames=fields, lineterminator="\n")
        out.writeheader()
        for r in rows:
            out.writerow({k: _format(r.get(k)) for k in fields})
    os.replace(tmp, path)


def target_rows(rows):
    out = []
    for package, commands in by_package(rows).items():
        for target, value, spread, status in judge(package, commands):
            out.append({"package": package, "target": target.label, "value": value,
                        "spread": spread, "bound": target.bound, "status": status})
    return out


def _seconds(s):
    if s >= 1:
        return f"{s:.3f} s"
    if s >= 0.01:
        return f"{s * 1e3:.1f} ms"
    return f"{s * 1e3:.2f} ms"


def _bytes(n):
    return f"{n / 2**20:.1f} MiB" if n >= 2**20 else f"{n / 1024:.1f} KiB"


def _mib(kib):
    return f"{kib / 1024:.2f} MiB"


def _figure(target, value, spread):
    if value is None:
        return "-"
    if target.startswith("peak RSS"):
        return _mib(value)
    return f"{value:.2f} ± {spread:.2f}"


def ms_per_input_mb(row):
    """Median milliseconds per megabyte (10^6 bytes) of the package file: what
    an operator budgets per uploaded byte, whatever the data expands to."""
    return row["median_s"] * 1e3 / (row["compressed_bytes"] / 1e6)


def table(package, commands, targets):
    """The lines of one package's table: one per command, then one per
    target. Ratios and speed are of median times; the CPU ratio compares
    user and system time, which a busy machine disturbs far less."""
    any_row = next(iter(commands.values()))
    runs = max((r["runs"] or 0) for r in commands.values())
    base = commands.get(BASELINE, {}).get("cpu_s")
    lines = [f"== {package}: {any_row['files']} entries, {_bytes(any_row['bytes'])} "
             f"expanded, {_bytes(any_row['compressed_bytes'])} packed, "
             f"{runs} runs each (measured {any_row['measured_at']})",
             f"{'command':28} {'mean ± σ':>21} {'median':>10} {'CPU':>10} {'× igzip':>8} "
             f"{'CPU ×':>6} {'MiB/s':>6} {'ms/MB in':>8} {'peak RSS':>9}"]
    outcome = commands.get(TOOL, {}).get("outcome")
    if outcome and outcome != "accepted":
        lines.insert(1, f"the tool ends: {outcome}")
    for label in sorted(commands, key=lambda c: _sort_key({"package": "", "command": c})):
        r = commands[label]
        name = PACKER_DISPLAY if label == TOOL and package in PACKAGES and PACKAGES[package].packs \
            else DISPLAY.get(label, label)
        if r["status"] != "ok":
            lines.append(f"{name:28} {r['status']}")
            continue
        spread = f"{_seconds(r['mean_s'])} ± {_seconds(r['stddev_s'])}"
        ratio = f"{r['ratio_to_igzip']:.2f}" if r["ratio_to_igzip"] else "-"
        cpu = f"{r['cpu_s'] / base:.2f}" if base and r.get("cpu_s") else "-"
        speed = f"{r['bytes'] / 2**20 / r['median_s']:.0f}"
        per_input = f"{ms_per_input_mb(r):.1f}"
        rss = _mib(r["peak_rss_kib"]) if r["peak_rss_kib"] else "-"
        cpu_time = _seconds(r["cpu_s"]) if r.get("cpu_s") else "-"
        lines.append(f"{name:28} {spread:>21} {_seconds(r['median_s']):>10} {cpu_time:>10} "
                     f"{ratio:>8} {cpu:>6} {speed:>6} {per_input:>8} {rss:>9}")
    speedups = [(peer, time_ratio(commands, peer, TOOL)) for peer in ("bsdtar", "tar")]
    shown = [f"{peer} / tool {r[0]:.2f} ± {r[1]:.2f}" for peer, r in speedups if r]
    if shown:
        lines.append("speed-up over the peers: " + ", ".join(shown))
    if targets:
        lines.append(f"{'target':28} {'value':>21} {'status':>10}")
        for t in targets:
            lines.append(f"{t['target']:28} {_figure(t['target'], t['value'], t['spread']):>21} "
                         f"{t['status']:>10}")
    return lines


def print_tables(rows, targets, out=print):
    per_package = {}
    for t in targets:
        per_package.setdefault(t["package"], []).append(t)
    for package, commands in by_package(rows).items():
        for line in table(package, commands, per_package.get(package, [])):
            out(line)
        out("")


def ratio_spread(row, base):
    """The relative spread of a ratio of two mean times: their relative
    standard deviations combined."""
    parts = [r["stddev_s"] / r["mean_s"] for r in (row, base) if r.get("mean_s") and r.get("stddev_s")]
    return sum(p * p for p in parts) ** 0.5


def time_axis_range(bars):
    """Powers of two around every bar, a (ratio, spread) pair, and its error
    bar, at least 1/8 to 32, so that no bar falls off the logarithmic axis
    (the tool on one-byte gzip members takes about a tenth of igzip's time)."""
    low, high = 0.125, 32.0
    for ratio, spread in bars:
        low = min(low, ratio - spread if spread < ratio / 2 else ratio / 2)
        high = max(high, ratio + spread)
    return 2.0 ** math.floor(math.log2(low)), 2.0 ** math.ceil(math.log2(high))


def plot(rows, results_dir, log=print):
    """Draws bench.png: time relative to igzip and peak memory, per package
    timed against igzip and command. Returns the image's path, or None
    when gnuplot is missing."""
    if shutil.which("gnuplot") is None:
        log("gnuplot is missing: no plot")
        return None
    data = os.path.join(results_dir, "plot.dat")
    image = os.path.join(results_dir, "bench.png")
    # Packages timed against igzip; the tables show those timed alone.
    packages = {p: c for p, c in by_package(rows).items() if BASELINE in c}
    measured = [c for c in COMMAND_ORDER
                if any(cmds.get(c, {}).get("median_s") for cmds in packages.values())]
    with open(data, "w") as f:
        header = " ".join(f'"{c}" "{c} spread"' for c in measured)
        memory = " ".join(f'"{c}"' for c in measured)
        f.write(f"package {header} {memory}\n")
        bars = []
        for package, commands in packages.items():
            base = commands.get(BASELINE, {})
            cells = []
            for c in measured:
                r = commands.get(c, {})
                ratio = r.get("ratio_to_igzip")
                if ratio:
                    bars.append((ratio, ratio * ratio_spread(r, base)))
                cells += [f"{bars[-1][0]:.4f}", f"{bars[-1][1]:.4f}"] if ratio else ["NaN", "NaN"]
            cells += [f"{commands.get(c, {}).get('peak_rss_kib') / 1024:.3f}"
                      if commands.get(c, {}).get("peak_rss_kib") else "NaN" for c in measured]
            f.write(f"{package} " + " ".join(cells) + "\n")
    try:
        colors = " ".join(COLORS[c] for c in measured)
        low, high = time_axis_range(bars)
        settings = (f"data='{data}'; image='{image}'; n={len(measured)}; colors='{colors}'; "
                    f"ymin={low}; ymax={high}")
        subprocess.run(["gnuplot", "-e", settings, PLOT_SCRIPT], check=True)
    finally:
        os.unlink(data)
    return image
