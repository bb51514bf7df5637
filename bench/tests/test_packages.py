"""The generated packages are ones the tool must accept, come out the same
byte for byte from the same parameters, and are rebuilt only when those
change. Run: python3 -m unittest discover -s bench/tests"""

import dataclasses
import gzip
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gen")
sys.path.insert(0, GEN)

import cache  # noqa: E402
import limits  # noqa: E402
from catalogue import PACKAGES  # noqa: E402
from packages import PackageRecipe  # noqa: E402

# The packages of the catalogue that packages.py writes.
RECIPES = {name: p.recipe for name, p in PACKAGES.items() if isinstance(p.recipe, PackageRecipe)}

# Scaled down where the real one takes long to build; the layout, the mix
# and the header format are those of the real package.
SMALLER = {
    "big": dict(entries=300, dirs=20, total_bytes=8 << 20),
    "mid": dict(entries=200, dirs=16, total_bytes=2 << 20),
}


def recipe(name):
    return dataclasses.replace(RECIPES[name], **SMALLER.get(name, {}))


def violations(path, described):
    """Every way the package breaks the rules of a package the tool
    accepts, checked independently of the generator."""
    problems = []
    with tarfile.open(path, "r:gz") as archive:
        members = archive.getmembers()
        names = [m.name.rstrip("/") for m in members]
        first = members[0]
        if first.name != "manifest.json" or not first.isreg() or first.size == 0:
            problems.append(f"first entry {first.name!r}")
        manifest = json.load(archive.extractfile(first))
    entrypoint = "rootfs" + manifest["entrypoint"][0]
    if entrypoint not in names:
        problems.append(f"entrypoint {entrypoint} missing")
    if len(set(names)) != len(names):
        problems.append("duplicate names")
    for m, name in zip(members, names):
        parts = name.split("/")
        if m.name.startswith("/") or "\\" in m.name or any(p in ("", ".", "..") for p in parts):
            problems.append(f"unsafe name {m.name!r}")
        if not (m.isreg() or m.isdir()):
            problems.append(f"{m.name}: type {m.type!r}")
        if m.mode & 0o6000:
            problems.append(f"{m.name}: mode {m.mode:o}")
        if m.size > limits.MAX_FILE_SIZE:
            problems.append(f"{m.name}: size {m.size}")
    total = sum(m.size for m in members)
    if (len(members), total) != (described["files"], described["bytes"]):
        problems.append(f"{len(members)} entries of {total} bytes, described otherwise")
    if len(members) > limits.MAX_ENTRIES or total > limits.MAX_EXPANDED_SIZE:
        problems.append("over the limits")
    return problems, members


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        quiet = lambda message: None  # noqa: E731
        cls.described = {n: cache.ensure(recipe(n), cls.tmp.name, quiet) for n in RECIPES}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_package_is_acceptable(self):
        for name, described in self.described.items():
            with self.subTest(name):
                problems, _ = violations(described["path"], described)
                self.assertEqual(problems, [])

    def test_header_formats(self):
        # The pax package hides every entry behind a pax header and a long
        # name; the others carry GNU headers, as `tar -czf` writes them.
        _, members = violations(self.described["meta"]["path"], self.described["meta"])
        for m in members:
            self.assertIn("mtime", m.pax_headers, m.name)
            if m.name != "manifest.json":
                self.assertGreater(len(m.name.rstrip("/")), 100)
        with gzip.open(self.described["many"]["path"]) as stream:
            self.assertEqual(stream.read(512)[257:265], b"ustar  \0")

    def test_many_is_at_the_entry_limit(self):
        self.assertEqual(self.described["many"]["files"], limits.MAX_ENTRIES)

    def test_same_parameters_same_bytes(self):
        # In fresh processes with other string hashes: nothing may depend on
        # the iteration order of a set.
        for name in ("small", "meta"):
            built = []
            for hash_seed in ("1", "2"):
                with tempfile.TemporaryDirectory() as other:
                    code = (f"import cache, catalogue; print(cache.ensure(catalogue.PACKAGES"
                            f"[{name!r}].recipe, {other!r}, lambda m: None)['path'])")
                    path = subprocess.run([sys.executable, "-c", code], cwd=GEN, check=True,
                                          capture_output=True, text=True,
                                          env=dict(os.environ, PYTHONHASHSEED=hash_seed))
                    with open(path.stdout.strip(), "rb") as f:
                        built.append(f.read())
            with open(self.described[name]["path"], "rb") as f:
                built.append(f.read())
            self.assertTrue(built[0] == built[1] == built[2], name)

    def test_cache_rebuilds_only_on_change(self):
        with tempfile.TemporaryDirectory() as cache_dir:
            built = []
            first = cache.ensure(RECIPES["small"], cache_dir, built.append)
            cache.ensure(RECIPES["small"], cache_dir, built.append)
            self.assertEqual(len(built), 2)  # one build: its start and its end
            changed = cache.ensure(dataclasses.replace(RECIPES["small"], seed=99), cache_dir,
                                   built.append)
            self.assertEqual(len(built), 4)
            self.assertNotEqual(first["path"], changed["path"])
            self.assertEqual(sorted(os.listdir(cache_dir)),
                             sorted(os.path.basename(changed["path"])[:-5] + ext
                                    for ext in (".json", ".nvpk")))


if __name__ == "__main__":
    unittest.main()
