"""What a reader may say on standard error about a package the tool
accepts. Each allowed warning is about something the comparison does not
hold the readers to, and leaves what is extracted as it is; any other
warning on an accepted package is a difference, since a reader that
remarks on a package may read it otherwise."""

import re

# (reader program, pattern of the whole line), each after a comment saying
# why it changes nothing that is extracted.
ALLOWED = [
    # GNU tar restores the modification time as stored and remarks that it
    # lies ahead of the clock, or before 1970; the readers' times are
    # compared apart (compare.compare_times), so one it reads otherwise is
    # a difference there.
    ("gnu-tar", re.compile(r"tar: .*: time stamp .* is [0-9.]+ s in the future")),
    ("gnu-tar", re.compile(r"tar: .*: implausibly old time stamp .*")),
]


def program(reader_name):
    """"gnu-tar -i" -> "gnu-tar", "tarfile data" -> "tarfile"."""
    return (reader_name.split() or [""])[0]


def unexplained(reader_name, warnings):
    """The warnings of a reader that no entry of ALLOWED explains."""
    return [line for line in warnings
            if not any(program(reader_name) == reader and pattern.fullmatch(line) for reader, pattern in ALLOWED)]
