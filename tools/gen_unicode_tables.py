#!/usr/bin/env python3
"""Generates internal/nvpk/base/unicode_tables.cpp from the Unicode Character
Database, version 15.0.0 exactly.

Usage: python3 tools/gen_unicode_tables.py [UCD-DIRECTORY] [--check]

UCD-DIRECTORY holds UnicodeData.txt and CaseFolding.txt (default
/usr/share/unicode, Debian's unicode-data package). Data of any other
version is refused. With --check nothing is written: the exit status says
whether the committed file matches what would be generated.

The tables:
- isPrintable: one bit per code point (general category L, M, N, P, S, or
  U+0020), in blocks of 256 code points; identical blocks are stored once
  and a one-byte index per block selects them.
- simpleLower and foldMinimum: a direct table for U+0000..U+00FF, then runs
  of code points that share one offset to their result, with a stride of 1
  (a contiguous block) or 2 (alternating upper/lower pairs), searched by
  binary search.
"""

import bisect
import sys
from pathlib import Path

VERSION = "15.0.0"
MAX_CODE_POINT = 0x10FFFF
BLOCK_BITS = 8
BLOCK_SIZE = 1 << BLOCK_BITS
WORDS_PER_BLOCK = BLOCK_SIZE // 64
LATIN_END = 0x100

ROOT = Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "internal" / "nvpk" / "base" / "unicode_tables.cpp"
DEFAULT_UCD = Path("/usr/share/unicode")

# UnicodeData.txt names no version. These code points tell 15.0.0 from its
# neighbours: each of the first set was assigned by 15.0 (so older data lacks
# it), each of the second by 15.1 (so newer data has it).
ASSIGNED_IN_15_0 = (0x1F7D9, 0x31350, 0x11F00, 0x1E030)
ASSIGNED_IN_15_1 = (0x2EBF0, 0x2FFC, 0x31EF)


class DataError(Exception):
    pass


def parse_unicode_data(path):
    """Returns ({code point: general category}, {code point: lowercase})."""
    category = {}
    lower = {}
    range_first = None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip():
            continue
        fields = line.split(";")
        if len(fields) != 15:
            raise DataError(f"{path}:{number}: expected 15 fields, found {len(fields)}")
        cp = int(fields[0], 16)
        name, gc = fields[1], fields[2]
        if name.endswith(", First>"):
            range_first = (cp, name[: -len(", First>")], gc)
            continue
        if name.endswith(", Last>"):
            if range_first is None or range_first[1] != name[: -len(", Last>")] or range_first[2] != gc:
                raise DataError(f"{path}:{number}: range end without its matching start")
            for r in range(range_first[0], cp + 1):
                category[r] = gc
            range_first = None
            continue
        if range_first is not None:
            raise DataError(f"{path}:{number}: range start without its end")
        category[cp] = gc
        if fields[13]:
            lower[cp] = int(fields[13], 16)
    if range_first is not None:
        raise DataError(f"{path}: range start without its end")
    return category, lower


def check_unicode_data_version(path, category):
    missing = [cp for cp in ASSIGNED_IN_15_0 if cp not in category]
    newer = [cp for cp in ASSIGNED_IN_15_1 if cp in category]
    if missing or newer:
        detail = ", ".join(
            [f"U+{cp:04X} unassigned (older than 15.0.0)" for cp in missing]
            + [f"U+{cp:04X} assigned (15.1.0 or newer)" for cp in newer]
        )
        raise DataError(f"{path}: not Unicode {VERSION} data: {detail}")


def parse_case_folding(path):
    """Returns {code point: simple case folding} from the C and S lines."""
    lines = path.read_text(encoding="utf-8").splitlines()
    expected = f"# CaseFolding-{VERSION}.txt"
    if not lines or lines[0].strip() != expected:
        found = lines[0].strip() if lines else "an empty file"
        raise DataError(f"{path}: not Unicode {VERSION} data: first line is {found!r}, expected {expected!r}")
    folding = {}
    for number, line in enumerate(lines, 1):
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        fields = [f.strip() for f in data.split(";")]
        if len(fields) < 3:
            raise DataError(f"{path}:{number}: expected code; status; mapping")
        status = fields[1]
        if status not in ("C", "S"):
            continue  # F (full) and T (Turkic) are not simple folding
        cp = int(fields[0], 16)
        if cp in folding:
            raise DataError(f"{path}:{number}: second simple folding for U+{cp:04X}")
        folding[cp] = int(fields[2], 16)
    return folding


def fold_minimums(folding):
    """Maps every code point that has case-fold partners to the smallest code
    point of its class: the target of a folding plus everything folding to it."""
    classes = {}
    for source, target in folding.items():
        if target in folding:
            raise DataError(f"case folding of U+{source:04X} is not final: U+{target:04X} folds again")
        classes.setdefault(target, {target}).add(source)
    minimum = {}
    for members in classes.values():
        smallest = min(members)
        for cp in members:
            minimum[cp] = smallest
    return minimum


def is_printable(gc, cp):
    return cp == 0x20 or (gc is not None and gc[0] in "LMNPS")


def printable_tables(category):
    blocks = []
    block_ids = {}
    index = []
    for start in range(0, MAX_CODE_POINT + 1, BLOCK_SIZE):
        bits = 0
        for offset in range(BLOCK_SIZE):
            if is_printable(category.get(start + offset), start + offset):
                bits |= 1 << offset
        if bits not in block_ids:
            block_ids[bits] = len(blocks)
            blocks.append(bits)
        index.append(block_ids[bits])
    if len(blocks) > 256:
        raise DataError(f"{len(blocks)} distinct printable blocks do not fit a one-byte index")
    words = [(bits >> (64 * w)) & (2**64 - 1) for bits in blocks for w in range(WORDS_PER_BLOCK)]
    return index, words


def case_runs(mapping):
    """Runs (first, last, delta, stride) over the code points from LATIN_END
    on whose mapping differs from themselves."""
    pairs = sorted((cp, to - cp) for cp, to in mapping.items() if cp >= LATIN_END and to != cp)
    runs = []
    for cp, delta in pairs:
        if runs:
            first, last, run_delta, stride = runs[-1]
            if delta == run_delta:
                if first == last and cp - last in (1, 2):
                    runs[-1] = (first, cp, delta, cp - last)
                    continue
                if first != last and cp - last == stride:
                    runs[-1] = (first, cp, delta, stride)
                    continue
        runs.append((cp, cp, delta, 1))
    return runs


def latin_table(mapping):
    table = [mapping.get(cp, cp) for cp in range(LATIN_END)]
    if max(table) >= LATIN_END:
        raise DataError("a mapping leads out of U+0000..U+00FF; the direct table cannot hold it")
    return table


def lookup_runs(runs, firsts, cp):
    i = bisect.bisect_right(firsts, cp) - 1
    if i < 0:
        return cp
    first, last, delta, stride = runs[i]
    if cp > last or (cp - first) % stride:
        return cp
    return cp + delta


def verify(category, lower, minimum, tables):
    """Reads every code point back through the tables the way the C++ lookups
    do and compares it with the data."""
    index, words, lower_latin, lower_runs, fold_latin, fold_runs = tables
    lower_firsts = [run[0] for run in lower_runs]
    fold_firsts = [run[0] for run in fold_runs]
    for cp in range(MAX_CODE_POINT + 1):
        word = words[index[cp >> BLOCK_BITS] * WORDS_PER_BLOCK + ((cp >> 6) & (WORDS_PER_BLOCK - 1))]
        if bool((word >> (cp & 63)) & 1) != is_printable(category.get(cp), cp):
            raise DataError(f"printable table wrong at U+{cp:04X}")
        for mapping, latin, runs, firsts, what in (
            (lower, lower_latin, lower_runs, lower_firsts, "lowercase"),
            (minimum, fold_latin, fold_runs, fold_firsts, "fold minimum"),
        ):
            got = latin[cp] if cp < LATIN_END else lookup_runs(runs, firsts, cp)
            if got != mapping.get(cp, cp):
                raise DataError(f"{what} table wrong at U+{cp:04X}")


def rows(items, per_line, indent="    "):
    return "\n".join(
        indent + " ".join(f"{item}," for item in items[i : i + per_line]) for i in range(0, len(items), per_line)
    )


def render_runs(runs):
    return "\n".join(f"    {{0x{first:05x}, 0x{last:05x}, {delta}, {stride}}}," for first, last, delta, stride in runs)


TEMPLATE = """\
// Generated by `python3 tools/gen_unicode_tables.py` from UnicodeData.txt and
// CaseFolding.txt of the Unicode Character Database {version}. Do not edit:
// change the generator and run it again (it lays out the tables, not
// clang-format).
// clang-format off

#include "base/unicode_tables.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nvpk::unicode {{
namespace {{

constexpr char32_t maxCodePoint = 0x10ffff;

// One bit per code point, {block_size} code points to a block. Identical blocks
// are stored once; printableBlockIndex[r >> {block_bits}] selects r's block.
constexpr std::array<std::uint8_t, {index_size}> printableBlockIndex = {{
{index}
}};

constexpr std::array<std::uint64_t, {words_size}> printableBits = {{
{words}
}};

// Mappings of U+0000..U+00FF, whose results all lie in that range too.
constexpr std::array<std::uint8_t, 256> lowerLatin = {{
{lower_latin}
}};

constexpr std::array<std::uint8_t, 256> foldMinimumLatin = {{
{fold_latin}
}};

// first, first + stride, ... up to last map to themselves plus delta; a
// stride of 2 covers alternating upper/lower pairs. Sorted by first.
struct CaseRun {{
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint32_t stride;
}};

constexpr CaseRun lowerRuns[] = {{
{lower_runs}
}};

constexpr CaseRun foldMinimumRuns[] = {{
{fold_runs}
}};

char32_t mapByRuns(std::span<const CaseRun> runs, char32_t r) noexcept {{
    auto next = std::upper_bound(runs.begin(), runs.end(), r,
                                 [](char32_t value, const CaseRun& run) {{ return value < run.first; }});
    if (next == runs.begin()) return r;
    const CaseRun& run = *(next - 1);
    if (r > run.last || (r - run.first) % run.stride != 0) return r;
    return static_cast<char32_t>(static_cast<std::int32_t>(r) + run.delta);
}}

}}  // namespace

bool isPrintable(char32_t r) noexcept {{
    if (r < 0x80) return r >= 0x20 && r != 0x7f;
    if (r > maxCodePoint) return false;
    const std::size_t block = printableBlockIndex[r >> {block_bits}];
    const std::uint64_t word = printableBits[block * {words_per_block} + ((r >> 6) & {word_mask})];
    return ((word >> (r & 63)) & 1) != 0;
}}

char32_t simpleLower(char32_t r) noexcept {{
    if (r < 0x100) return lowerLatin[r];
    return mapByRuns(lowerRuns, r);
}}

char32_t foldMinimum(char32_t r) noexcept {{
    if (r < 0x100) return foldMinimumLatin[r];
    return mapByRuns(foldMinimumRuns, r);
}}

}}  // namespace nvpk::unicode
"""


def generate(ucd):
    category, lower = parse_unicode_data(ucd / "UnicodeData.txt")
    check_unicode_data_version(ucd / "UnicodeData.txt", category)
    minimum = fold_minimums(parse_case_folding(ucd / "CaseFolding.txt"))

    index, words = printable_tables(category)
    tables = (index, words, latin_table(lower), case_runs(lower), latin_table(minimum), case_runs(minimum))
    verify(category, lower, minimum, tables)
    _, _, lower_latin, lower_runs, fold_latin, fold_runs = tables

    return TEMPLATE.format(
        version=VERSION,
        block_size=BLOCK_SIZE,
        block_bits=BLOCK_BITS,
        words_per_block=WORDS_PER_BLOCK,
        word_mask=WORDS_PER_BLOCK - 1,
        index_size=len(index),
        index=rows([f"{i}" for i in index], 20),
        words_size=len(words),
        words=rows([f"0x{w:016x}" for w in words], 4),
        lower_latin=rows([f"0x{c:02x}" for c in lower_latin], 16),
        fold_latin=rows([f"0x{c:02x}" for c in fold_latin], 16),
        lower_runs=render_runs(lower_runs),
        fold_runs=render_runs(fold_runs),
    )


def main(argv):
    args = [a for a in argv if a != "--check"]
    check = len(args) != len(argv)
    if len(args) > 1 or any(a.startswith("-") for a in args):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    ucd = Path(args[0]) if args else DEFAULT_UCD
    try:
        text = generate(ucd)
    except (DataError, OSError, ValueError) as e:
        print(f"gen_unicode_tables: {e}", file=sys.stderr)
        return 1
    if check:
        current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.exists() else ""
        if current != text:
            print(f"gen_unicode_tables: {OUTPUT.relative_to(ROOT)} is out of date", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
