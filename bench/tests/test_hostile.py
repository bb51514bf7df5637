"""The hostile packages are what they claim: each coding of the tar decodes
back to it, and costs the input it is meant to. Run:
python3 -m unittest discover -s bench/tests"""

import gzip
import io
import os
import sys
import tarfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gen"))

import hostile  # noqa: E402


class HostileCodingTest(unittest.TestCase):
    tar = hostile._tar_of("test", 2 * hostile.RECORD)

    def test_codings_decode_to_the_tar(self):
        codings = {
            "one literal blocks": (hostile.gzip_member(hostile.one_literal_blocks(self.tar), self.tar), 12, 15),
            "stored blocks": (hostile.gzip_member(hostile.one_byte_stored_blocks(self.tar), self.tar), 6, 6.01),
            "members": (hostile.one_byte_members(self.tar), 20, 22),
        }
        for name, (packed, low, high) in codings.items():
            with self.subTest(name):
                self.assertEqual(gzip.decompress(packed), self.tar)
                self.assertTrue(low <= len(packed) / len(self.tar) <= high, len(packed) / len(self.tar))

    def test_one_literal_blocks_are_dynamic(self):
        raw = hostile.one_literal_blocks(self.tar[:1])
        self.assertEqual(raw[0] & 7, 0b101)  # final, dynamic
        self.assertEqual(zlib.decompress(raw, -15), self.tar[:1])

    def test_pax_chain_headers_are_a_mebibyte(self):
        out = io.BytesIO()
        hostile.write_tar(out, "test", 10, b"0123456789", pax_chain=2)
        out.seek(0)
        with tarfile.open(fileobj=out) as archive:
            names = archive.getnames()
        self.assertEqual(names, ["manifest.json", hostile.ENTRYPOINT])
        self.assertEqual(len(hostile._pax_header(0)), 512 + hostile.PAX_DATA)


if __name__ == "__main__":
    unittest.main()
