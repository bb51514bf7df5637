"""Packages whose manifest.json is near the 1 MiB capture limit and shaped
to be costly to decode and to hold: each decodes, so a run measures the
decoded manifest and its report, not an early refusal. Two (deep-filled,
nests) would report gigabytes, and the report's bound refuses them.

    python3 bench/gen/manifests.py NAME OUT   writes one package (see SHAPES)
    python3 bench/gen/manifests.py --list     names the shapes
"""

import gzip
import io
import sys
import tarfile

from limits import MAX_JSON_DEPTH, MAX_MANIFEST_SIZE, MAX_REPORT_DEPTH

HEAD = ('{"format":"norvane.app/v1","app_id":"org.example.shape","name":"Shape","version":"1",'
        '"arch":"amd64","entrypoint":["/app/bin/run"],"runtime":{"profile":"base"},'
        '"sandbox":{"profile":"strict"},"permissions":[{"name":"shape","constraints":{"v":')
TAIL = "}}]}"
# The manifest, the permission list, a permission and its constraints are
# four of the reader's levels; the report holds the manifest one level
# deeper than the reader counts it.
DEEPEST = min(MAX_JSON_DEPTH, MAX_REPORT_DEPTH - 1) - 4


# Bytes left for the constraint value between HEAD and TAIL.
ROOM = MAX_MANIFEST_SIZE - len(HEAD) - len(TAIL)


def repeated(open_, unit, last, close):
    """open_, as many units as fit, last and close: a wide container."""
    count = (ROOM - len(open_) - len(last) - len(close)) // len(unit)
    return open_ + unit * count + last + close


def wide_numbers():
    return repeated("[", "0,", "0", "]")


def wide_floats():
    return repeated("[", "-1.5e-7,", "0", "]")


def tiny_objects():
    return repeated("[", "{},", "{}", "]")


def tiny_strings():
    return repeated("[", '"",', '""', "]")


def long_string():
    return repeated('"', "x", "", '"')


def deep_filled():
    # One nest as deep as the report allows, each level holding "0,"s.
    per = (ROOM - 2 * DEEPEST - 1) // (2 * DEEPEST)
    inner = "0," * per
    return "[" + ("[" + inner) * (DEEPEST - 1) + "0" + "]" * DEEPEST


def deep_numbers(depth=248):
    # As many numbers as fit, nested so deep that the report is nearly as
    # long as the bound allows (256 MiB): the costliest report that passes.
    count = (ROOM - 2 * depth) // 2
    return "[" * depth + "0," * (count - 1) + "0" + "]" * depth


def deep_empty():
    return "[" * DEEPEST + "]" * DEEPEST


def nests(count=50, depth=9990):
    # Many deep nests side by side: the report's worst case for its size.
    one = "[" * (depth - 1) + "]" * (depth - 1)
    return "[" + ",".join([one] * count) + "]"


def short_keys():
    members, size = [], 2
    while True:
        member = '"%x":0' % len(members)
        if size + len(member) + 1 > ROOM:
            return "{" + ",".join(members) + "}"
        members.append(member)
        size += len(member) + 1


IDENTITY = ('{"format":"norvane.app/v1","app_id":"org.example.shape","name":"Shape","version":"1",'
            '"arch":"amd64","runtime":{"profile":"base"},"sandbox":{"profile":"strict"},')


def record_list(key, first, unit):
    """The manifest's own list `key`, as long as the limit allows."""
    head = IDENTITY + '"' + key + '":[' + first
    tail = "]}" if key == "entrypoint" else '],"entrypoint":["/app/bin/run"]}'
    count = (MAX_MANIFEST_SIZE - len(head) - len(tail)) // len(unit)
    return None, head + unit * count + tail


def wide_entrypoint():
    return record_list("entrypoint", '"/app/bin/run"', ',""')


def wide_permissions():
    return record_list("permissions", "{}", ",{}")


def null_permissions():
    return record_list("permissions", "null", ",null")


def ordinary():
    perms = ",".join('{"name":"p%d","constraints":{"hosts":["a%d.example.com"],"port":%d}}' % (i, i, i)
                     for i in range(20))
    return None, ('{"format":"norvane.app/v1","app_id":"org.example.small","name":"Small","version":"1",'
                  '"arch":"amd64","entrypoint":["/app/bin/run"],"runtime":{"profile":"base"},'
                  '"sandbox":{"profile":"strict"},"permissions":[' + perms + ']}')


SHAPES = {
    "wide-numbers": wide_numbers,
    "wide-floats": wide_floats,
    "deep-filled": deep_filled,
    "deep-empty": deep_empty,
    "deep-numbers": deep_numbers,
    "nests": nests,
    "short-keys": short_keys,
    "tiny-objects": tiny_objects,
    "tiny-strings": tiny_strings,
    "long-string": long_string,
    "wide-entrypoint": wide_entrypoint,
    "wide-permissions": wide_permissions,
    "null-permissions": null_permissions,
    "ordinary": ordinary,
}


def manifest(name):
    value = SHAPES[name]()
    if isinstance(value, tuple):
        return value[1]
    return HEAD + value + TAIL


def package(text):
    """A package of the manifest text (or bytes) and its entrypoint."""
    raw = io.BytesIO()
    manifest = text if isinstance(text, bytes) else text.encode()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path, data in (("manifest.json", manifest), ("rootfs/app/bin/run", b"")):
            info = tarfile.TarInfo(path)
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue(), 9, mtime=0)


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(SHAPES))
        return 0
    if len(argv) != 3 or argv[1] not in SHAPES:
        print(__doc__, file=sys.stderr)
        return 2
    text = manifest(argv[1])
    assert len(text) <= MAX_MANIFEST_SIZE, (argv[1], len(text))
    with open(argv[2], "wb") as out:
        out.write(package(text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
