"""The generators' limits are those of the tool's header, and a limit the
header no longer holds as a number stops them. Run:
python3 -m unittest discover -s bench/tests"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gen"))

import limits  # noqa: E402


class LimitsTest(unittest.TestCase):
    def test_only_numbers_are_read(self):
        header = ("// inline constexpr Limit maxComment = 1;\n"
                  "inline constexpr Limit maxEntries = 4096;\n"
                  "inline constexpr Limit maxSize = 1048576;  // 1 MiB\n"
                  "inline constexpr Limit maxHalf = INT64_MAX / 2;\n"
                  "constexpr std::size_t asSize(Limit limit) noexcept;\n")
        with tempfile.NamedTemporaryFile("w", suffix=".hpp") as f:
            f.write(header)
            f.flush()
            self.assertEqual(limits.read(f.name), {"maxEntries": 4096, "maxSize": 1048576})

    def test_a_missing_limit_fails_loudly(self):
        with self.assertRaisesRegex(LookupError, "no limit maxNothing"):
            limits.limit("maxNothing")


if __name__ == "__main__":
    unittest.main()
