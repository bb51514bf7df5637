"""The packages against the bounds hold what they claim, read by Python's
tarfile rather than by the tool. Run: python3 -m unittest discover -s bench/tests"""

import gzip
import io
import os
import sys
import tarfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gen"))

import bounds  # noqa: E402
import limits  # noqa: E402


def archive(write):
    """The members write puts out, and the tar they decompress to."""
    out = io.BytesIO()
    w = bounds.MemberWriter(out)
    write(w)
    w.end()
    data = gzip.decompress(out.getvalue())
    assert len(data) == w.tar_bytes
    return out.getvalue(), tarfile.open(fileobj=io.BytesIO(data))


class BoundsTest(unittest.TestCase):
    def test_a_repeated_piece_is_compressed_once(self):
        piece = bytes(bounds.MIB)
        packed, _ = archive(lambda w: w.add(piece, 3))
        one = bounds.MemberWriter(io.BytesIO())
        one.add(piece)
        self.assertEqual(packed.count(one.out.getvalue()), 3)

    def test_sparse_maps_fill_their_headers(self):
        _, tar = archive(lambda w: bounds.sparse_entries(w, 3, limits.MAX_METADATA_SIZE))
        members = tar.getmembers()
        self.assertEqual([m.name for m in members], [f"rootfs/app/sparse/f{i:05d}" for i in range(3)])
        for m in members:
            self.assertTrue(m.issparse())
            records = sum(len(bounds.pax_record(k, v)) for k, v in m.pax_headers.items())
            self.assertTrue(limits.MAX_METADATA_SIZE - 8 < records <= limits.MAX_METADATA_SIZE,
                            records)

    def test_long_names_have_the_length_and_elements_asked_for(self):
        for size, element in ((limits.MAX_PATH_LENGTH, limits.MAX_NAME_ELEMENT),
                              (limits.MAX_METADATA_SIZE - 1, limits.MAX_METADATA_SIZE)):
            with self.subTest(size=size):
                _, tar = archive(lambda w: bounds.long_name_entries(w, 2, size, element))
                names = tar.getnames()
                self.assertEqual(len(set(names)), 2)
                for name in names:
                    self.assertEqual(len(name), size)
                    self.assertLessEqual(max(map(len, name.split("/"))), element)

    def test_tiny_records_fill_a_header(self):
        header = bounds.tiny_records_header()
        self.assertEqual(len(header), 512 + limits.MAX_METADATA_SIZE)
        pair = bounds.SPARSE_PAIR
        self.assertEqual(header[512:].count(pair), limits.MAX_METADATA_SIZE // len(pair))


if __name__ == "__main__":
    unittest.main()
