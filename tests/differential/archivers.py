"""Real archivers packing a tree: GNU tar, bsdtar and tarfile in each of
their formats, sparse files where the format has them, their own block
filler, and the result in one or several gzip members."""

import gzip
import io
import os
import subprocess
import tarfile

import tarbytes
import trees

FORMATS = ([("gnu-tar", f) for f in ("gnu", "posix", "ustar", "v7")]
           + [("bsdtar", f) for f in ("ustar", "pax", "paxr", "gnutar", "v7")]
           + [("tarfile", f) for f in ("ustar", "gnu", "pax")])
TARFILE_FORMATS = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}


def run(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0:
        raise PackError("%s: %s" % (" ".join(command[:4]), done.stderr.decode(errors="replace").strip()[:200]))
    return done.stdout


class PackError(Exception):
    """The archiver refused the tree (a name too long for its format)."""


def tarfile_pack(source, form):
    out = io.BytesIO()
    try:
        with tarfile.open(fileobj=out, mode="w", format=TARFILE_FORMATS[form]) as archive:
            archive.add(os.path.join(source, "manifest.json"), "manifest.json")
            archive.add(os.path.join(source, "rootfs"), "rootfs")
    except ValueError as refused:  # tarfile's ustar: "name is too long", "linkname is too long"
        raise PackError("tarfile %s: %s" % (form, refused)) from None
    return out.getvalue()


def pack(rng, tree, folder, choice=None, touch=None):
    """The tree packed by a random archiver and format (or those of
    `choice`), gzip-compressed; returns the package bytes, a description
    and the tar stream, which more packages can be made of (in_members).
    touch(folder), if given, finishes the tree on disk before it is packed
    (owners, times)."""
    source = os.path.join(folder, "tree")
    trees.write_tree(tree, source)
    if touch:
        touch(source)
    archiver, form = choice or rng.choice(FORMATS)
    described = "%s %s" % (archiver, form)
    sparse = any(node.holes for node in tree.nodes)
    compress = archiver != "tarfile" and rng.random() < 0.3
    blocking = ["-b", str(rng.choice([1, 2, 20, 64]))]
    members = ["manifest.json", "rootfs"]
    if archiver == "gnu-tar":
        command = ["tar", "-c", "--format=" + form, "--sort=name", "-C", source] + blocking
        if sparse and form in ("gnu", "oldgnu", "posix") and rng.random() < 0.8:
            version = rng.choice(["0.0", "0.1", "1.0"]) if form == "posix" else "0.0"
            command += ["--sparse", "--sparse-version=" + version]
            described += " sparse " + version
        data = run(command + (["-z"] if compress else []) + ["-f", "-"] + members)
    elif archiver == "bsdtar":
        # Only what the tree holds: no labels or ACLs the host may add.
        command = ["bsdtar", "-c", "--format", form, "--no-xattrs", "--no-acls", "--no-fflags", "-C", source] + blocking
        data = run(command + (["-z"] if compress else []) + ["-f", "-"] + members)
    else:
        data = tarfile_pack(source, form)
    if compress:
        return data, described + ", compressed by the archiver", gzip.decompress(data)
    package, members = in_members(rng, data)
    return package, described + ", " + members, data


def in_members(rng, stream):
    """The tar stream in one to three gzip members, cut at random."""
    cuts = sorted(rng.randrange(len(stream) + 1) for _ in range(rng.choice([0, 0, 1, 2])))
    return tarbytes.gzip_members(stream, cuts), "%d gzip member(s)" % (len(cuts) + 1)
