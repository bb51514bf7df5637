"""Every package of the benchmark, one row each, in the order the report
shows them: what the package holds (its recipe, written by packages.py,
real.py, hostile.py or bounds.py; or, for timing norva-pack, an app's tree
written by trees.py), how it is timed and against which of the peers, and
the targets it must meet beyond those of every package.
The harness, its outcome check and the generators' command lines read
this table; a package joins the benchmark here and nowhere else.
"""

import dataclasses

import manifests
from bounds import LONG_NAME_START, BoundRecipe
from hostile import RECORD, HostileRecipe
from limits import MAX_ENTRIES, MAX_FILE_SIZE
from outcomes import CHAIN, METADATA, REPORT, path_too_long
from packages import APP_MIX, TINY_MIX, PackageRecipe
from real import BUDGET, RealRecipe
from trees import TreeRecipe


@dataclasses.dataclass(frozen=True)
class Runs:
    """Runs per command, warm-up runs and repetitions of the memory
    measurement, in a full run and in a quick one."""
    full: tuple = (10, 1, 1)
    quick: tuple = (3, 1, 1)


# A run of seconds; a few are enough.
LONG = Runs((5, 1, 1), (2, 0, 1))

# The commands a package is timed against, by their labels in
# harness/measure.py. Packages against the bounds are timed alone: they
# expand to gigabytes that the tool never decodes.
ARCHIVERS = ("igzip", "bsdtar", "tar")
# norva-repack, beside what it is held to: the inspection, then gzip -6 of
# the same tar.
REPACKING = ("norva-repack", "inspect + gzip -6")
DECODERS = ("igzip", "gzip")
ALONE = ()
# A tree is packed by norva-pack and by GNU tar into each compressor it was
# chosen among (harness/measure.py).
COMPRESSORS = ("gzip -9", "gzip -6", "pigz -6", "split gzip -6")

# Labels of targets in harness/targets.py. Packages that any app store
# sees stay near 2 MiB of memory.
ORDINARY = ("peak RSS <= 4 MiB",)
LARGE = ORDINARY + ("time <= 0.90 x igzip", "CPU <= 0.90 x igzip")
REPACKED = ("repack <= 1.5 x inspect + gzip -6",)
STARTUP = ORDINARY + ("time <= 1.10 x igzip",)


@dataclasses.dataclass(frozen=True)
class Package:
    recipe: object
    peers: tuple = ARCHIVERS
    runs: Runs = Runs()
    slow: bool = False    # left out of a quick run unless named
    checked: bool = True  # its outcome checked by --outcomes (bench_outcomes under ctest)
    targets: tuple = ()

    @property
    def name(self):
        return self.recipe.name

    @property
    def packs(self):
        """A tree that norva-pack packs, not a package norva-store inspects."""
        return isinstance(self.recipe, TreeRecipe)


ROWS = (
    Package(PackageRecipe("small", 11, entries=12, dirs=6, total_bytes=50 << 10, mix=APP_MIX),
            runs=Runs((40, 3, 3), (10, 1, 1)), targets=STARTUP + ("faster than bsdtar",)),
    Package(PackageRecipe("many", 14, entries=MAX_ENTRIES, dirs=300, total_bytes=4 << 20,
                          mix=TINY_MIX),
            runs=Runs((20, 2, 3), (5, 1, 1)), targets=STARTUP),
    Package(PackageRecipe("meta", 15, entries=2048, dirs=150, total_bytes=4 << 20, mix=TINY_MIX,
                          long_names=True),
            runs=Runs((20, 2, 3), (5, 1, 1)), targets=STARTUP),
    # mid and big are as ordinary as small, many and meta, and slow to
    # build, so the outcome check leaves them out; real depends on the
    # machine.
    Package(PackageRecipe("mid", 12, entries=1000, dirs=80, total_bytes=64 << 20, mix=APP_MIX),
            peers=ARCHIVERS + REPACKING, runs=Runs((10, 1, 2), (3, 1, 1)), checked=False,
            targets=LARGE + REPACKED),
    Package(PackageRecipe("big", 13, entries=3000, dirs=200, total_bytes=(1 << 30) - (1 << 20),
                          mix=APP_MIX),
            peers=ARCHIVERS + REPACKING, runs=LONG, slow=True, checked=False,
            targets=LARGE + REPACKED + ("bsdtar / tool >= 2", "tar / tool >= 3.5")),
    Package(RealRecipe("real", BUDGET, "regular files of /usr, GNU tar, gzip -6"),
            peers=ARCHIVERS + ("gzip",) + REPACKING, runs=LONG, slow=True, checked=False,
            targets=LARGE + REPACKED),
    # A large app's tree, packed: norva-pack against the compressors it was
    # chosen among. A run of gzip -9 takes about a minute on 2 cores.
    Package(TreeRecipe("packtree",
                       PackageRecipe("packtree", 16, entries=2000, dirs=150, total_bytes=555 << 20,
                                     mix=APP_MIX),
                       "a 555 MiB app tree of mixed content, packed"),
            peers=COMPRESSORS, runs=Runs((3, 0, 1), (1, 0, 1)), slow=True, checked=False,
            targets=("faster than gzip -6",)),

    # Hostile packages, timed against the two decompressors.
    Package(HostileRecipe("onelit", "one_literal", 20 * RECORD,
                          "every byte a dynamic block of its own: header, the byte, end"),
            peers=DECODERS, targets=("CPU <= gzip -d", "CPU <= igzip -d")),
    Package(HostileRecipe("paxchain", "pax_chain", 256,
                          "256 pax headers of 1 MiB each in front of one file", CHAIN),
            peers=DECODERS, runs=LONG),
    Package(HostileRecipe("members", "members", 20 * RECORD, "every byte a gzip member of its own"),
            peers=DECODERS),
    Package(HostileRecipe("stored1", "stored", 100 * RECORD,
                          "every byte a stored block of its own"), peers=DECODERS),
    Package(HostileRecipe("zeros", "zeros", MAX_FILE_SIZE, "a 256 MiB file of zeros, gzip -6"),
            peers=DECODERS, runs=LONG),

    # Packages against the bounds.
    Package(BoundRecipe("sparsemaps", "sparsemaps", 4090,
                        "4,090 empty files, each behind a 1 MiB pax sparse map of empty regions",
                        METADATA), peers=ALONE),
    Package(BoundRecipe("tinyrecords", "tinyrecords", 1000,
                        "a chain of 1,000 pax headers of 1 MiB of sparse map records", CHAIN),
            peers=ALONE),
    Package(BoundRecipe("longnames", "longnames", 4090, "4,090 files with GNU long names of 1 MiB",
                        path_too_long(LONG_NAME_START)), peers=ALONE),
    Package(BoundRecipe("longnames100", "longnames", 100, "100 files with GNU long names of 1 MiB",
                        path_too_long(LONG_NAME_START)), peers=ALONE),
    Package(BoundRecipe("chainupload", "chainupload", 600,
                        "100 MB: 600 copies of a member of 104 such pax headers", CHAIN),
            peers=ALONE),
    Package(BoundRecipe("onelitupload", "oneliteral", 125,
                        "100 MB of one-literal blocks: the slowest upload of that size today", ""),
            peers=ALONE),
    Package(BoundRecipe("longpaths", "longpaths", MAX_ENTRIES,
                        "4,096 entries at 4,096-byte paths beside a manifest of 1 MiB of numbers",
                        "", shape="wide-numbers"), peers=ALONE),
    Package(BoundRecipe("fixedcost", "fixedcost", MAX_ENTRIES,
                        "1 GiB of zeros, 20 MiB of sparse maps, a 254 MiB report, 1 MiB of zeros "
                        "after", "", shape="deep-numbers"), peers=ALONE, runs=LONG),
) + tuple(
    # Every manifest shape of manifests.py. Two make reports far over the bound.
    Package(BoundRecipe(shape, "shape", 1, f"the manifest shape {shape} (manifests.py)",
                        REPORT if shape in ("deep-filled", "nests") else "", shape=shape),
            peers=ALONE)
    for shape in manifests.SHAPES)

PACKAGES = {p.name: p for p in ROWS}
assert len(PACKAGES) == len(ROWS), "two packages of one name"
