#!/usr/bin/env python3
"""Holds the figures that the manual pages, the JSON Schemas, the reference,
the authors' guide and the README state to the limits in
internal/nvpk/base/limits.hpp.

    check_limits.py <source root>

- Each statement below, its figures filled in from limits.hpp, stands in
  its document: a limit that changes fails here until the text follows.
- Every figure of a document at least as large as the smallest limit, and
  every size in KiB, MiB or GiB, is part of a statement or of a passage
  named as no limit: a figure added by hand is tied to its limit here, or
  said not to be one.
"""

import json
import re
import sys
from pathlib import Path

LIMIT = re.compile(r"inline constexpr Limit (\w+) = (\d+);")
FIGURE = re.compile(r"\b\d+\b")
SIZE = re.compile(r"\b\d+(?:\.\d+)? [KMG]iB\b")
BINARY_UNITS = (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10))


class Figure(int):
    """A limit's value; `{name:binary}` writes it as the manual does a size,
    such as 256 MiB."""

    def __format__(self, style):
        if style != "binary":
            return format(int(self), style)
        for unit, size in BINARY_UNITS:
            if self >= size and self % size == 0:
                return f"{self // size} {unit}"
        raise ValueError(f"{int(self)} is no whole number of KiB, MiB or GiB")


# What each document says of the limits, with {name} for a limit's value.
MANUAL_STATEMENTS = [
    "its declared size is at most {maxFileSize} bytes ({maxFileSize:binary}), there are at most {maxEntries} "
    "entries, and the declared sizes add up to at most {maxExpandedSize} bytes ({maxExpandedSize:binary})",
    "only its first {maxManifestSize} bytes are read",
    "inspect: entry path longer than {maxPathLength} bytes:",
    "An entry name is longer than {maxPathLength} bytes, which leaves an extractor room for its destination "
    "folder within the 4096 bytes Linux opens, or one of its elements is longer than {maxNameElement} bytes",
    "inspect: entry name element longer than {maxNameElement} bytes:",
    "The entry's declared size is over {maxFileSize} bytes.",
    "inspect: too many archive entries: limit {maxEntries}",
    "The archive has more than {maxEntries} entries.",
    "inspect: package expands beyond limit {maxExpandedSize}",
    "The entries' declared sizes add up to more than {maxExpandedSize} bytes.",
    "inspect: manifest.json larger than limit {maxManifestSize}",
    "The manifest entry declares more than {maxManifestSize} bytes.",
    "or would be longer than {maxReportSize} bytes",
    "{maxReportSize:binary} of report",
]
# Figures of the manual that bound nothing the tool checks.
MANUAL_NOT_LIMITS = [
    "32 MiB of memory",  # what the largest run was measured to take
    "a memory limit of 64 MiB",  # advice: twice the measured memory
    "head -c 4096",  # the example reads that much of the reason line, whatever it holds
]
# norva-pack's manual page: the bounds its walk applies before tar runs.
PACK_MANUAL_STATEMENTS = [
    "more entries than a package may hold ({maxEntries}), and a path longer than a package may hold "
    "({maxPathLength} bytes)",
    "pack: path longer than {maxPathLength} bytes, the most a package may hold:",
    "pack: more than {maxEntries} entries under manifest.json and rootfs, the most a package may hold",
]
PACK_MANUAL_NOT_LIMITS = [
    "in pieces of 4 MiB",  # the pieces of the archive, each a gzip member of its own
    "split -b 4M",
    "not within 0 to 8589934591 seconds",  # the latest time a tar header's octal digits hold
    "after the year 2242",
    "Seconds since 1970-01-01",  # the epoch
]
# The report schema carries the manifest schema under $defs/manifest.
MANIFEST_SCHEMA_STATEMENTS = ["that the file is at most {maxManifestSize} bytes"]
REPORT_SCHEMA_STATEMENTS = [
    "/properties/files/maximum = {maxEntries}",
    "/properties/bytes/maximum = {maxExpandedSize}",
] + MANIFEST_SCHEMA_STATEMENTS
SCHEMA_NOT_LIMITS = ["json-schema.org/draft/2020-12/"]  # the draft a schema follows
# The reference's table of limits, its words on reading to the end, and its
# list of what the schemas check.
REFERENCE_STATEMENTS = [
    "| entries (files and directories) | {maxEntries} | `too many archive entries: limit {maxEntries}` |",
    "| declared size of one entry | {maxFileSize} bytes ({maxFileSize:binary}) |",
    "| total of declared sizes | {maxExpandedSize} bytes ({maxExpandedSize:binary}) "
    "| `package expands beyond limit {maxExpandedSize}` |",
    "| `manifest.json`'s size | {maxManifestSize} bytes ({maxManifestSize:binary}) "
    "| `manifest.json larger than limit {maxManifestSize}` |",
    "| {maxPathLength} and {maxNameElement} bytes (room below an extractor's destination within the 4096 "
    "bytes Linux opens; the longest name Linux creates) "
    "| `entry path longer than {maxPathLength} bytes: \"...\"`, "
    "`entry name element longer than {maxNameElement} bytes: \"...\"` |",
    "| {maxMetadataSize} bytes | `read archive: tar metadata longer than {maxMetadataSize} bytes` |",
    "| {maxPackageMetadata} bytes ({maxPackageMetadata:binary}: a pax header of a {maxPathLength}-byte path",
    "`read archive: tar metadata of the package over {maxPackageMetadata} bytes`",
    "| {maxReportDepth} levels; {maxReportSize} bytes ({maxReportSize:binary}, the largest file a package may hold) "
    "| `output: report nests deeper than {maxReportDepth} levels`, "
    "`output: report longer than {maxReportSize} bytes`",
    "at most {maxTrailingZeros} bytes of each",
    "| {maxTrailingZeros} bytes each "
    "| `read archive: zero filler after the end of the archive longer than {maxTrailingZeros} bytes`, "
    "`read archive: invalid gzip header: zero padding at the end of the file longer than {maxTrailingZeros} bytes` |",
    "the {maxManifestSize:binary} size",
    # The repacker's spool and index.
    "(the spool, at most the expanded-size limit of {maxExpandedSize} bytes)",
    "a small index of the entries (at most {maxEntries})",
]
REFERENCE_NOT_LIMITS = [
    "times up to the year 2242",  # the dialect's range of times, what every reader sets
    "U+2028 and U+2029",  # the line separators the report escapes
    "IEEE 754",
    "`9007199254740993` (2^53 + 1) | `9007199254740992`",  # an example of rounding to a double
    "its 10240-byte record",  # what GNU tar and bsdtar fill to
    "pads to 10240 bytes",
    "RFC 8259",
    "draft 2020-12",
]
# Sections whose figures are byte offsets, field values and the readers'
# ranges of the tar format, or the canonical form's fields and sizes, not
# limits of the tool's: from the heading to the next one of its level.
REFERENCE_NOT_LIMIT_SECTIONS = ["## The accepted dialect", "## The canonical form"]

ROFF_ESCAPES = {r"\-": "-", r"\(dq": '"', r"\(aq": "'", r"\(bu": "*", r"\&": "", r"\^": "", r"\e": "\\"}
ROFF_ESCAPE = re.compile("|".join(re.escape(e) for e in ROFF_ESCAPES))


def limits(header):
    found = {name: Figure(value) for name, value in LIMIT.findall(header.read_text(encoding="utf-8"))}
    if not found:
        sys.exit(f"{header}: no limit found")
    return found


def manual_text(page):
    """The page's words on one line: macro names, argument quotes and
    escapes dropped, white space folded."""
    words = []
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith('.\\"'):
            continue
        if line.startswith("."):
            line = line.partition(" ")[2].replace('"', " ")
        words.append(ROFF_ESCAPE.sub(lambda m: ROFF_ESCAPES[m.group()], line))
    return " ".join(" ".join(words).split())


# The authors' guide: its tables of messages and its words on nesting.
AUTHORS_STATEMENTS = [
    "without comments, trailing commas or a byte-order mark, and at most {maxManifestSize:binary};",
    "`more than {maxEntries} entries under manifest.json and rootfs, the most a package may hold`",
    "| `path longer than {maxPathLength} bytes, the most a package may hold: ",
    "| `entry path longer than {maxPathLength} bytes: ",
    "also `entry name element longer than {maxNameElement} bytes`",
    "one entry declares more than {maxFileSize:binary}",
    "| `too many archive entries: limit {maxEntries}` | more than {maxEntries} entries (directories count) |",
    "| `package expands beyond limit {maxExpandedSize}` | the declared sizes add up to more than "
    "{maxExpandedSize:binary} |",
    "| `manifest.json larger than limit {maxManifestSize}` | the manifest entry declares more than "
    "{maxManifestSize:binary} |",
    "A manifest nested more than {maxJsonDepth} levels deep fails to decode; one whose constraints use all "
    "{maxJsonDepth} levels decodes, but its report cannot be written (`output: report nests deeper than "
    "{maxReportDepth} levels`)",
    "a report longer than {maxReportSize:binary} is not written either (`output: report longer than "
    "{maxReportSize} bytes`)",
]
AUTHORS_NOT_LIMITS = [
    "touch -h -t 197001010000",  # the packing recipe's fixed time stamp
    "a lone file under 512 bytes",  # one tar block
    # norva-pack's pieces of the archive, each a gzip member of its own
    "in pieces of 4 MiB",
    "split -b 4M",
    "compresses each 4 MiB of the archive",
    # norva-pack's closing line on a large app
    '"myapp.nvpk": 296.4 MiB, 2000 files of 555.0 MiB;',
    # the latest time a tar header's 11 octal digits hold
    '"99999999999999999999", not within 0 to 8589934591 seconds',
    "after the year 2242",
    "a time from 1970 to 2242",
]
README_STATEMENTS = ["or would nest deeper than {maxReportDepth} levels or run past {maxReportSize:binary}"]
README_NOT_LIMITS = [
    "a report over 64 KiB in 64 KiB pieces",  # the report writer's piece size
    '"bytes": 569',  # the example's report
]


def markdown_text(path):
    """The document's words on one line, white space folded."""
    return " ".join(path.read_text(encoding="utf-8").split())


def schema_text(path):
    """Each number and text of the schema as `<JSON pointer> = <value>`, one
    a line."""
    lines = []

    def walk(value, pointer):
        if isinstance(value, dict):
            for key, item in value.items():
                walk(item, f"{pointer}/{key}")
        elif isinstance(value, list):
            for index, item in enumerate(value):
                walk(item, f"{pointer}/{index}")
        elif isinstance(value, (int, float, str)) and not isinstance(value, bool):
            lines.append(f"{pointer} = {value}")

    walk(json.loads(path.read_text(encoding="utf-8")), "")
    return "\n".join(lines)


def section_spans(text, headings):
    """Where each heading's section lies in the folded text."""
    spans = []
    for heading in headings:
        start = text.find(heading)
        if start < 0:
            continue
        level = heading.split(" ")[0]
        end = text.find(f" {level} ", start + len(heading))
        spans.append((start, end if end >= 0 else len(text)))
    return spans


def check(name, text, statements, not_limits, values, sections=()):
    failures = []
    covered = section_spans(text, sections)
    for heading in sections:
        if heading not in text:
            failures.append(f"{name}: section {heading!r}, listed as no limit, is not there")
    for statement in statements:
        try:
            expected = statement.format_map(values)
        except KeyError as e:
            failures.append(f"{name}: {statement!r} names {e}, which limits.hpp does not define")
            continue
        spans = [(m.start(), m.end()) for m in re.finditer(re.escape(expected), text)]
        if not spans:
            failures.append(f"{name}: does not say {expected!r}")
        covered += spans
    for passage in not_limits:
        spans = [(m.start(), m.end()) for m in re.finditer(re.escape(passage), text)]
        if not spans:
            failures.append(f"{name}: {passage!r}, listed as no limit, is not there")
        covered += spans
    smallest = min(values.values())
    figures = [m for m in FIGURE.finditer(text) if int(m.group()) >= smallest] + list(SIZE.finditer(text))
    for figure in figures:
        if not any(start <= figure.start() and figure.end() <= end for start, end in covered):
            context = text[max(0, figure.start() - 60) : figure.end() + 20]
            failures.append(f"{name}: {figure.group()!r} is tied to no limit: ...{context}...")
    return failures


def main():
    root = Path(sys.argv[1])
    values = limits(root / "internal" / "nvpk" / "base" / "limits.hpp")
    documents = [
        ("docs/norva-store.1", manual_text, MANUAL_STATEMENTS, MANUAL_NOT_LIMITS, ()),
        ("docs/norva-pack.1", manual_text, PACK_MANUAL_STATEMENTS, PACK_MANUAL_NOT_LIMITS, ()),
        ("docs/reference.md", markdown_text, REFERENCE_STATEMENTS, REFERENCE_NOT_LIMITS, REFERENCE_NOT_LIMIT_SECTIONS),
        ("docs/authors.md", markdown_text, AUTHORS_STATEMENTS, AUTHORS_NOT_LIMITS, ()),
        ("README.md", markdown_text, README_STATEMENTS, README_NOT_LIMITS, ()),
        ("schemas/manifest.schema.json", schema_text, MANIFEST_SCHEMA_STATEMENTS, SCHEMA_NOT_LIMITS, ()),
        ("schemas/report.schema.json", schema_text, REPORT_SCHEMA_STATEMENTS, SCHEMA_NOT_LIMITS, ()),
    ]
    failures = []
    for name, text, statements, not_limits, sections in documents:
        failures += check(name, text(root / name), statements, not_limits, values, sections)
    print("\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
