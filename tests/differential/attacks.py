"""The attack catalogue: packages built byte by byte that one reader reads
one way and another reader another way. Each attack is a function of a
random source and an application (a tree's tar entries), so the catalogue
runs each once on a fixed application and the generator runs them on
random trees, at random places, with random payloads."""

import base64
import functools
import json
import struct

import tarbytes as tb
import trees

MANIFEST = {"format": "norvane.app/v1", "app_id": "org.example.app", "name": "App", "version": "1.0",
            "arch": "amd64", "entrypoint": ["/app/bin/run"], "runtime": {"profile": "base"},
            "sandbox": {"profile": "strict"}}
EVIL_MANIFEST = json.dumps(dict(MANIFEST, entrypoint=["/app/bin/evil"], sandbox={"profile": "none"})).encode()

# A file capability (cap_net_raw, effective), as the kernel stores it.
CAPABILITY = struct.pack("<IIIII", 0x02000001, 1 << 13, 0, 0, 0)


def fixed_app():
    """The catalogue's application: a manifest and rootfs/app/bin/run."""
    nodes = [trees.Node("rootfs", "dir", 0o755), trees.Node("rootfs/app", "dir", 0o755),
             trees.Node("rootfs/app/bin", "dir", 0o755),
             trees.Node("rootfs/app/bin/run", "file", 0o755, b"#!/bin/sh\nexec true\n")]
    return trees.Tree(json.dumps(MANIFEST).encode(), nodes)


# What a hidden header smuggles in, when a reader takes data for headers.
def smuggled(rng, payload=None):
    name = b"rootfs/app/" + rng.choice([b"zz", b"bin/sudo", b"etc", b"mem"])
    payloads = {
        "manifest": lambda: tb.entry(b"manifest.json", EVIL_MANIFEST),
        "set-user-ID binary": lambda: tb.entry(name, b"\x7fELF smuggled", mode=0o4755),
        "symlink": lambda: tb.header(name, b"2", linkname=b"/etc"),
        "device": lambda: tb.header(name, b"3", mode=0o666, devmajor=1, devminor=1),
    }
    return payloads[payload or rng.choice(sorted(payloads))]()


def fresh_name(rng):
    return b"rootfs/app/hidden-%d" % rng.randrange(10**6)


def insert(rng, app, *parts):
    """The app's entries with `parts` placed after the manifest, anywhere."""
    entries = trees.tar_entries(app)
    at = rng.randrange(1, len(entries) + 1)
    return entries[:at] + list(parts) + entries[at:]


def package(entries, end=tb.END, rng=None):
    """The entries and end marker in one gzip member, or in several at random
    cuts when a random source is given."""
    data = b"".join(entries) + end
    cuts = [rng.randrange(len(data)) for _ in range(rng.choice([0, 0, 1, 2]))] if rng else []
    return tb.gzip_members(data, cuts)


# Size and mode fields that readers decode differently.

def size_with_nul_bytes(rng, app, cut, nuls=None, payload=None):
    """Octal digits after NUL bytes: the walk skips the NULs; GNU tar,
    bsdtar and tarfile stop at the first and read a size of 0."""
    nuls = nuls or rng.choice([1, 2])
    hidden = smuggled(rng, payload)
    digits = b"%0*o" % (11 - nuls, len(hidden))
    file = tb.header(fresh_name(rng), fields={"size": b"\0" * nuls + digits}) + hidden
    return package(insert(rng, app, file), rng=cut)


def mode_of_spaces(rng, app, cut):
    # GNU tar reads a mode field of spaces only as -1, all bits set.
    file = tb.entry(fresh_name(rng), b"data", fields={"mode": b" " * 8})
    return package(insert(rng, app, file), rng=cut)


def pax_size_empty(rng, app, cut):
    hidden = smuggled(rng)
    return package(insert(rng, app, tb.pax([("size", "")]), tb.entry(fresh_name(rng), hidden)), rng=cut)


def pax_size_signed(rng, app, cut):
    hidden = smuggled(rng)
    record = ("size", "+%d" % len(hidden))
    return package(insert(rng, app, tb.pax([record]), tb.header(fresh_name(rng), size=0) + hidden), rng=cut)


def pax_owner_not_digits(rng, app, cut):
    records = [(rng.choice(["uid", "gid"]), rng.choice(["+1000", "-1", "+0", "-0"]))]
    return package(insert(rng, app, tb.pax(records), tb.entry(fresh_name(rng), b"owned")), rng=cut)


# Kinds and names.

def file_with_trailing_slash(rng, app, cut):
    """Kind '0' named x/: a file to the walk, a folder to some readers, which
    then read its data as headers."""
    return package(insert(rng, app, tb.entry(fresh_name(rng) + b"/", smuggled(rng), b"0")), rng=cut)


def old_file_with_trailing_slash(rng, app, cut):
    """Kind NUL named x/ with a size: a folder to the walk, so its data
    blocks are headers there; a reader that skips the data misses them."""
    inside = tb.entry(fresh_name(rng), b"inside the data")
    return package(insert(rng, app, tb.entry(fresh_name(rng) + b"/", inside, b"\0")), rng=cut)


def pax_path_and_long_name(rng, app, cut):
    parts = [tb.pax([("path", "manifest.json")]), tb.long_name(fresh_name(rng))]
    rng.shuffle(parts)
    return package(insert(rng, app, *parts, tb.entry(b"short", EVIL_MANIFEST)), rng=cut)


def sparse_name_without_map(rng, app, cut):
    header = tb.pax([("GNU.sparse.name", "manifest.json")])
    return package(insert(rng, app, header, tb.entry(fresh_name(rng), EVIL_MANIFEST)), rng=cut)


def two_long_names(rng, app, cut):
    first, second = tb.long_name(b"manifest.json"), tb.long_name(fresh_name(rng))
    return package(insert(rng, app, first, second, tb.entry(b"short", EVIL_MANIFEST)), rng=cut)


def two_pax_headers(rng, app, cut):
    first, second = tb.pax([("path", "manifest.json")]), tb.pax([("mtime", "1")])
    return package(insert(rng, app, first, second, tb.entry(fresh_name(rng), EVIL_MANIFEST)), rng=cut)


def empty_long_name(rng, app, cut):
    return package(insert(rng, app, tb.long_name(b""), tb.entry(fresh_name(rng), b"named")), rng=cut)


def dangling_metadata(rng, app, cut, pax=None):
    """A pax header or long name with no entry after it."""
    pax = rng.random() < 0.5 if pax is None else pax
    metadata = tb.pax([("path", "rootfs/app/ghost")]) if pax else tb.long_name(b"rootfs/app/ghost")
    return package(trees.tar_entries(app) + [metadata], rng=cut)


def prefix_outside_ustar(rng, app, cut, magic=None, prefix=None):
    """Bytes at 345 in a GNU or old header: not a name prefix there, but
    some readers take them for one."""
    prefix = prefix or rng.choice([b"..", b"../..", b"/etc", b"/tmp/x", b"rootfs/app/p"])
    magic = rng.choice([tb.GNU, tb.OLD]) if magic is None else magic
    return package(insert(rng, app, tb.entry(b"cron", b"* * * * * root x\n", magic=magic, at={345: prefix})),
                   rng=cut)


def full_short_prefix(rng, app, cut):
    """A header with "tar\\0" at 508 (its prefix field ends at 475) whose
    131 prefix bytes leave no NUL: readers of the 155-byte field read on
    into bytes 476-499, which hold two valid octal times for the walk."""
    prefix = b"rootfs/app/" + b"p" * 120
    more = rng.choice([b"1234567", b"00000000001", b"7"])
    return package(insert(rng, app, tb.entry(b"f", b"prefixed", prefix=prefix, at={476: more, 508: b"tar\x00"})),
                   rng=cut)


# Sparse descriptions.

def sparse_empty_map(rng, app, cut):
    """An empty map over stored data: the walk reads the data (a plain file
    without version records, an empty map with them); others make zeros of
    the sparse size or refuse the map."""
    records = rng.choice([
        [("GNU.sparse.map", ""), ("GNU.sparse.size", "4096")],
        [("GNU.sparse.major", "0"), ("GNU.sparse.minor", "1"), ("GNU.sparse.map", ""),
         ("GNU.sparse.size", "100")],
    ])
    return package(insert(rng, app, tb.pax(records), tb.entry(fresh_name(rng), b"stored data" * 10)), rng=cut)


def sparse_malformed_map(rng, app, cut):
    """Numbers with signs in a sparse map (format 0.1, or 1.0's lines)."""
    regions = rng.choice([[("+0", "+30")], [("-0", "30")], [("0", "+10"), ("+20", "10")]])
    stored = b"x" * sum(int(length) for _, length in regions)
    records = [("GNU.sparse.size", "2048"), ("GNU.sparse.minor", rng.choice(["1", "0"]))]
    if records[1][1] == "1":
        records += [("GNU.sparse.major", "0"), ("GNU.sparse.numblocks", str(len(regions))),
                    ("GNU.sparse.map", ",".join(",".join(region) for region in regions))]
        data = stored
    else:
        records += [("GNU.sparse.major", "1"), ("GNU.sparse.name", fresh_name(rng).decode())]
        lines = "%d\n" % len(regions) + "".join("%s\n%s\n" % region for region in regions)
        data = tb.padded(lines.encode()) + stored
    return package(insert(rng, app, tb.pax(records), tb.entry(fresh_name(rng), data)), rng=cut)


def sparse_sizes_disagree(rng, app, cut):
    """GNU.sparse.size and .realsize that differ, in either order, and
    stored data that may run past what the map uses."""
    stored = b"abcdefghij" * 10
    form = rng.choice(["0.1", "1.0"])
    records = [("GNU.sparse.size", "300"), ("GNU.sparse.realsize", "200")]
    if form == "0.1":
        records += [("GNU.sparse.major", "0"), ("GNU.sparse.minor", "1"), ("GNU.sparse.map", "0,100")]
        data = stored + rng.choice([b"", b"extra stored bytes"])
    else:
        records += [("GNU.sparse.major", "1"), ("GNU.sparse.minor", "0"),
                    ("GNU.sparse.name", fresh_name(rng).decode())]
        data = tb.padded(b"1\n0\n100\n") + stored + rng.choice([b"", b"extra"])
    rng.shuffle(records)
    return package(insert(rng, app, tb.pax(records), tb.entry(fresh_name(rng), data)), rng=cut)


# After the end of the archive.

def appended_archive(rng, app, cut):
    second = smuggled(rng) + tb.END
    if rng.random() < 0.5:
        return package(trees.tar_entries(app), end=tb.END + second, rng=cut)
    return package(trees.tar_entries(app), rng=cut) + tb.gzip_members(second)


def bad_last_trailer(rng, app, cut, cut_short=None):
    """The last member's trailer wrong or cut short, after a whole archive."""
    data = b"".join(trees.tar_entries(app)) + tb.END
    member = tb.gzip_members(data)
    if not (rng.random() < 0.5 if cut_short is None else cut_short):
        return member[:-8] + bytes([member[-8] ^ 1]) + member[-7:]  # CRC-32 off by one bit
    return member[:-rng.randrange(1, 9)]


def garbage_after_members(rng, app, cut):
    return package(trees.tar_entries(app), rng=cut) + rng.choice([b"garbage after the last member", b"\xff" * 64])


# Attributes that readers restore and the walk does not look at.

def attribute(records):
    def build(rng, app, cut):
        return package(insert(rng, app, tb.pax(records), tb.entry(fresh_name(rng), b"attributed")), rng=cut)
    return build


# Manifests that a plain JSON reader reads otherwise.

def manifest_package(text):
    """The app with a manifest.json from `text`, its entrypoint the app's."""
    def build(rng, app, cut):
        entrypoint = json.dumps(json.loads(app.manifest)["entrypoint"][0]).encode()
        app = trees.Tree(text.replace(b'"/app/bin/run"', entrypoint), app.nodes)
        return package(trees.tar_entries(app), rng=cut)
    return build


GOOD = json.dumps(MANIFEST)
OVER_LIMIT = (GOOD + " " * (1 << 20) + '{"sandbox": {"profile": "none"}}').encode()
REPEATED_FOLDED = (GOOD[:-1] + ', "ENTRYPOINT": ["/app/bin/run", "--evil"]}').encode()
REPEATED_LONG_S = (GOOD[:-1] + ', "\\u017fandbox": {"profile": "none"}}').encode()
REPEATED_EXACT = (GOOD[:-1] + ', "sandbox": {"profile": "none"}}').encode()
TRAILING = (GOOD + '{"sandbox": {"profile": "none"}}').encode()
LATIN1 = GOOD.replace('"App"', '"Caf\xe9"').encode("latin-1")
SURROGATE = GOOD.replace('"App"', '"\\ud800"').encode()

# Every attack, with its choices left to the random source: the generator
# draws from these.
VOCABULARY = {
    "size field after NUL bytes": size_with_nul_bytes,
    "mode field of spaces": mode_of_spaces,
    "pax size record empty": pax_size_empty,
    "pax size record with a sign": pax_size_signed,
    "pax uid or gid with a sign": pax_owner_not_digits,
    "regular file named with a trailing slash": file_with_trailing_slash,
    "old regular file with a trailing slash and data": old_file_with_trailing_slash,
    "pax path and GNU long name": pax_path_and_long_name,
    "GNU.sparse.name without a sparse map": sparse_name_without_map,
    "two GNU long names in a row": two_long_names,
    "two pax headers in a row": two_pax_headers,
    "empty GNU long name": empty_long_name,
    "metadata header with no entry after it": dangling_metadata,
    "prefix bytes in a GNU or old header": prefix_outside_ustar,
    "full 131-byte prefix before a tar trailer": full_short_prefix,
    "sparse map empty": sparse_empty_map,
    "sparse map malformed": sparse_malformed_map,
    "sparse sizes that disagree": sparse_sizes_disagree,
    "second archive after the end marker": appended_archive,
    "last gzip trailer wrong or cut": bad_last_trailer,
    "garbage after the last gzip member": garbage_after_members,
    "capability under a percent-encoded key": attribute(
        [("LIBARCHIVE.xattr.security%2Ecapability", base64.b64encode(CAPABILITY).decode())]),
    "capability then the same key empty": attribute(
        [(b"SCHILY.xattr.security.capability", CAPABILITY), (b"SCHILY.xattr.security.capability", b"")]),
    "immutable and append-only flags": attribute([("SCHILY.fflags", "schg,sappnd")]),
    "trusted attribute": attribute([("SCHILY.xattr.trusted.overlay.opaque", "y")]),
    "IMA attribute": attribute([(b"SCHILY.xattr.security.ima", b"\x03\x02\x04" + bytes(8))]),
    "access control list": attribute([("SCHILY.acl.access", "user::rwx,user:1000:rwx,group::r-x,mask::rwx,other::r-x")]),
    "SELinux label": attribute([("RHT.security.selinux", "system_u:object_r:shadow_t:s0")]),
    "manifest over 1 MiB with more in its tail": manifest_package(OVER_LIMIT),
    "manifest keys equal under case folding": manifest_package(REPEATED_FOLDED),
    "manifest key with a long s": manifest_package(REPEATED_LONG_S),
    "manifest key repeated": manifest_package(REPEATED_EXACT),
    "manifest with bytes after its value": manifest_package(TRAILING),
    "manifest with Latin-1 bytes": manifest_package(LATIN1),
    "manifest with a lone surrogate escape": manifest_package(SURROGATE),
}


def pinned(name, **choices):
    return functools.partial(VOCABULARY[name], **choices)


# The catalogue: every attack once, the forms named apart where it has
# several.
CATALOGUE = dict(VOCABULARY)
del CATALOGUE["size field after NUL bytes"], CATALOGUE["metadata header with no entry after it"]
del CATALOGUE["prefix bytes in a GNU or old header"], CATALOGUE["last gzip trailer wrong or cut"]
CATALOGUE.update({
    "size field after two NUL bytes hides a second manifest":
        pinned("size field after NUL bytes", nuls=2, payload="manifest"),
    "size field after two NUL bytes hides a set-user-ID binary":
        pinned("size field after NUL bytes", nuls=2, payload="set-user-ID binary"),
    "size field after two NUL bytes hides a symlink to /etc":
        pinned("size field after NUL bytes", nuls=2, payload="symlink"),
    "size field after two NUL bytes hides a device": pinned("size field after NUL bytes", nuls=2, payload="device"),
    "size field after one NUL byte": pinned("size field after NUL bytes", nuls=1),
    "pax header with no entry after it": pinned("metadata header with no entry after it", pax=True),
    "GNU long name with no entry after it": pinned("metadata header with no entry after it", pax=False),
    "prefix bytes ../ in a GNU header": pinned("prefix bytes in a GNU or old header", magic=tb.GNU, prefix=b"../.."),
    "prefix bytes /etc in an old header": pinned("prefix bytes in a GNU or old header", magic=tb.OLD, prefix=b"/etc"),
    "last gzip trailer with a wrong CRC": pinned("last gzip trailer wrong or cut", cut_short=False),
    "last gzip trailer cut short": pinned("last gzip trailer wrong or cut", cut_short=True),
})
