"""The mutation generator changes only what a mutation names: an archive
taken apart and put together again is the archiver's stream to the byte,
pax records count their own length, every family finds a change to make,
and a package rebuilt from its seed and index in another process is the
same bytes. Run: python3 -m unittest mutate_test (in tests/differential)."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import archivers  # noqa: E402
import mutate  # noqa: E402
import tarmodel  # noqa: E402
import trees  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def packed(choice, seed=7):
    """A small random tree as the archiver packs it, with a name past 100
    bytes where the format has room for one: its tar stream."""
    rng = random.Random(seed)
    tree = mutate.with_long_name(random.Random(0), trees.random_tree(rng, long_names=False), choice)
    folder = tempfile.mkdtemp()
    try:
        return archivers.pack(rng, tree, folder, choice=choice)[2]
    finally:
        shutil.rmtree(folder)


class MutateTest(unittest.TestCase):
    def test_an_archive_taken_apart_and_put_together_is_the_same_stream(self):
        for choice in mutate.BASES:
            with self.subTest(choice=choice):
                stream = packed(choice)
                members, tail = tarmodel.parse(stream)
                self.assertGreater(len(members), 4)
                self.assertEqual(tarmodel.encode(members, tail), stream)

    def test_a_record_length_counts_itself(self):
        # Lengths around the points where the length gains a digit, and
        # lengths written with leading zeros or a blank.
        for size in (3, 4, 5, 6, 94, 95, 96, 97, 994, 995, 996):
            for length in (None, lambda n: b"00%d" % n, lambda n: b" %d" % n):
                record = tarmodel.Record(b"k", b"v" * size, length=length).encode()
                with self.subTest(size=size, length=record[:6]):
                    self.assertEqual(int(record.split(b" k=")[0]), len(record))

    def test_every_family_changes_the_package(self):
        stream = packed(("tarfile", "pax"))
        unchanged = tarmodel.Archive(stream).package()
        for family, change in sorted(mutate.FAMILIES.items()):
            with self.subTest(family=family):
                changed = 0
                for seed in range(40):
                    archive = tarmodel.Archive(stream)
                    if change(random.Random(seed), archive):
                        changed += archive.package() != unchanged
                self.assertGreater(changed, 10)

    @unittest.skipUnless(os.geteuid() == 0, "the bases' owners are set as root")
    def test_a_package_is_rebuilt_from_its_seed_and_index(self):
        # One package of each base: every archiver and format, in two
        # processes (GNU tar names sparse files by its process id).
        indexes = [str(i) for base in range(len(mutate.BASES)) for i in (base * mutate.GROUP + base % mutate.GROUP,)]
        command = [sys.executable, os.path.join(HERE, "mutate.py"), "--seed", "3"]
        for index in indexes:
            command += ["--index", index]
        first, second = (subprocess.run(command, capture_output=True, check=True).stdout for _ in range(2))
        self.assertEqual(len(first.splitlines()), len(indexes))
        self.assertEqual(first, second)


if __name__ == "__main__":
    unittest.main()
