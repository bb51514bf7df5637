"""The benchmark packages: what each one holds, and its entry plan.

A plan is the list of entries in archive order (manifest.json first, then
the rootfs tree depth first in name order), each with its kind and declared
size; the writer turns it into bytes. Everything follows from the package's
seed, so a plan never changes unless its parameters do.
"""

import dataclasses
import json
import math
import random

from content import EXTENSIONS, Lexicon
from limits import MAX_ENTRIES, MAX_EXPANDED_SIZE, MAX_FILE_SIZE

USTAR_NAME = 100  # longer names need a pax or GNU long-name header
MTIME = 1700000000

# Count shares, byte shares and size ranges (before scaling to the byte
# budget) of each kind, shaped after desktop apps: many small text files,
# fewer large executables and media.
APP_MIX = {
    #          files  bytes  smallest   largest
    "prose":  (20,    12,    1 << 10,   2 << 20),
    "source": (35,    13,    512,       512 << 10),
    "json":   (15,    10,    200,       4 << 20),
    "code":   (15,    38,    4 << 10,   48 << 20),
    "random": (15,    27,    2 << 10,   32 << 20),
}
# Small files only: a package whose cost lies in its headers.
TINY_MIX = {
    "prose":  (25, 25, 64, 4 << 10),
    "source": (35, 35, 64, 4 << 10),
    "json":   (25, 25, 64, 4 << 10),
    "code":   (10, 10, 256, 8 << 10),
    "random": (5,  5,  256, 8 << 10),
}


@dataclasses.dataclass(frozen=True)
class PackageRecipe:
    name: str
    seed: int
    entries: int       # all entries, manifest.json and directories included
    dirs: int
    total_bytes: int   # declared sizes of all entries
    mix: dict
    long_names: bool = False  # every entry behind a pax header, names over 100 bytes

    def key(self):
        """The parameters as stable text, for the cache key."""
        return json.dumps(dataclasses.asdict(self), sort_keys=True)


@dataclasses.dataclass
class Entry:
    path: str          # without the trailing "/" of a directory
    kind: str          # "dir", "manifest" or a content kind
    size: int = 0
    data: bytes = b""  # the manifest's bytes
    pax: dict = dataclasses.field(default_factory=dict)

    @property
    def mode(self):
        return 0o755 if self.kind in ("dir", "code") else 0o644


@dataclasses.dataclass
class Plan:
    recipe: PackageRecipe
    entries: list
    entrypoint: str

    @property
    def total_bytes(self):
        return sum(e.size for e in self.entries)

    def byte_budgets(self):
        budgets = {}
        for e in self.entries:
            budgets[e.kind] = budgets.get(e.kind, 0) + e.size
        return budgets


def manifest(recipe, app, entrypoint):
    doc = {
        "format": "norvane.app/v1",
        "app_id": f"org.example.bench.{recipe.name}",
        "name": f"{app.capitalize()} ({recipe.name} benchmark)",
        "version": "1.0.0",
        "arch": "amd64",
        "entrypoint": [entrypoint, "--data", "/app/share"],
        "runtime": {"profile": "norvane-base/1"},
        "sandbox": {"profile": "default"},
        "permissions": [
            {"name": "network", "constraints": {"hosts": ["api.example.org"], "max_connections": 8}},
            {"name": "filesystem", "constraints": {"paths": ["~/Documents"], "read_only": True}},
            {"name": "notifications"},
        ],
    }
    return (json.dumps(doc, indent=2) + "\n").encode()


class _Namer:
    """Unique, safe names from the package's lexicon."""

    def __init__(self, lex, long_names):
        self.lex, self.long_names, self.used = lex, long_names, set()

    def name(self, parents, words, suffix=""):
        """A new path under one of parents (a path or a list of them)."""
        rng = self.lex.rng
        while True:
            parent = parents if isinstance(parents, str) else rng.choice(parents)
            candidate = f"{parent}/{'-'.join(self.lex.draw(rng.randint(*words)))}{suffix}"
            if candidate in self.used:
                continue
            if not self.long_names and len(candidate) >= USTAR_NAME:
                continue
            self.used.add(candidate)
            return candidate


def _tree(recipe, namer, rng, app):
    """Directories under rootfs/app. With long names, only directories
    whose own path exceeds the ustar name field count (and are written);
    their short ancestors are left implicit."""
    base = ["rootfs", "rootfs/app", "rootfs/app/bin", "rootfs/app/lib", "rootfs/app/share",
            f"rootfs/app/share/{app}"]
    words = (3, 6) if recipe.long_names else (1, 2)
    dirs = base[1:]
    written = [] if recipe.long_names else base[:recipe.dirs]
    while len(written) < recipe.dirs:
        d = namer.name(dirs, words)
        dirs.append(d)
        if not recipe.long_names or len(d) > USTAR_NAME:
            written.append(d)
    return written


def _sizes(rng, mix, kinds, budget):
    """Log-uniform sizes per kind, then scaled so that each kind gets its
    share of the budget exactly."""
    present = [k for k in mix if k in kinds]  # in a fixed order: rng draws depend on it
    byte_weight = sum(mix[k][1] for k in present)
    sizes = [0] * len(kinds)
    for kind in present:
        lo, hi = mix[kind][2], mix[kind][3]
        idx = [i for i, k in enumerate(kinds) if k == kind]
        raw = [math.exp(rng.uniform(math.log(lo), math.log(hi))) for _ in idx]
        share = budget * mix[kind][1] // byte_weight
        scaled = [int(r * share / sum(raw)) for r in raw]
        scaled[scaled.index(max(scaled))] += share - sum(scaled)
        for i, s in zip(idx, scaled):
            sizes[i] = s
    sizes[sizes.index(max(sizes))] += budget - sum(sizes)  # rounding of the shares
    return sizes


def plan(recipe):
    rng = random.Random(recipe.seed)
    lex = Lexicon(random.Random(recipe.seed + 1))
    namer = _Namer(lex, recipe.long_names)
    app = lex.words[rng.randrange(20, 200)]
    dirs = _tree(recipe, namer, rng, app)
    files = recipe.entries - 1 - len(dirs)
    if files < 1:
        raise ValueError(f"{recipe.name}: no room for files")

    # The entrypoint lies in bin/, or with long names in a long directory.
    entry_dir = dirs[0] if recipe.long_names else "rootfs/app/bin"
    entrypoint = namer.name(entry_dir, (1, 2))
    homes = [d for d in dirs if d not in ("rootfs", "rootfs/app")]
    paths, kinds = [entrypoint], ["code"]
    names = list(recipe.mix)
    weights = [recipe.mix[k][0] for k in names]
    for _ in range(files - 1):
        kind = rng.choices(names, weights=weights)[0]
        paths.append(namer.name(homes, (1, 3), rng.choice(EXTENSIONS[kind])))
        kinds.append(kind)

    manifest_bytes = manifest(recipe, app, "/" + entrypoint.removeprefix("rootfs/"))
    sizes = _sizes(rng, recipe.mix, kinds, recipe.total_bytes - len(manifest_bytes))
    tree = [Entry(d, "dir") for d in dirs]
    tree += [Entry(p, k, s) for p, k, s in zip(paths, kinds, sizes)]
    tree.sort(key=lambda e: e.path.split("/"))
    entries = [Entry("manifest.json", "manifest", len(manifest_bytes), manifest_bytes)] + tree
    if recipe.long_names:
        for i, e in enumerate(entries):
            e.pax = {"mtime": f"{MTIME + i}.{rng.randrange(10**9):09d}",
                     "atime": f"{MTIME + i}.{rng.randrange(10**9):09d}"}
    result = Plan(recipe, entries, entrypoint)
    _check(result)
    return result


def _check(p):
    """The rules every benchmark package must satisfy, or the tool would
    reject it and the benchmark would time a failure."""
    recipe = p.recipe
    assert len(p.entries) == recipe.entries <= MAX_ENTRIES, (recipe.name, len(p.entries))
    assert p.total_bytes == recipe.total_bytes <= MAX_EXPANDED_SIZE
    assert max(e.size for e in p.entries) <= MAX_FILE_SIZE
    assert p.entries[0].path == "manifest.json" and p.entries[0].size > 0
    assert len({e.path for e in p.entries}) == len(p.entries)
    assert any(e.path == p.entrypoint and e.kind == "code" for e in p.entries)
    for e in p.entries:
        parts = e.path.split("/")
        assert all(part not in ("", ".", "..") for part in parts) and "\\" not in e.path, e.path
        if recipe.long_names and e.kind != "manifest":
            assert len(e.path) > USTAR_NAME, e.path
