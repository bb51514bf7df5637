"""The readers a store hands an accepted package to, each extracting it as
root into a fresh folder, and what each left there, read back file by file:
kind, permission bits, owner, size, SHA-256 of the data, link target,
extended attributes (capabilities and ACLs are attributes too) and the
immutable and append-only flags."""

import codecs
import fcntl
import hashlib
import json
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import tarfile
import time
from dataclasses import dataclass, field

import tarfile_extract

TIMEOUT = 120  # seconds; a reader that takes longer on a small package is stuck
TOO_LARGE = 1 << 31  # bytes; twice what the tool accepts in a whole package

FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10
FS_APPEND_FL = 0x20

GNU_TAR = ["tar", "-x", "-z", "--xattrs", "--xattrs-include=*", "--acls", "--selinux"]


@dataclass
class Reader:
    name: str
    keeps_modes: str          # "all", "data" (tarfile's data filter) or "none"
    keeps_owners: bool
    command: list = None      # a program, with PACKAGE and FOLDER in place
    tarfile_mode: str = ""    # or tarfile in a forked child (no interpreter to start)
    lists: bool = False       # lists the members instead of extracting them


def readers():
    """GNU tar with and without --ignore-zeros, bsdtar (as root it restores
    owners, modes, ACLs, attributes and file flags by default), and tarfile
    unfiltered, with filter='data', and with it reading past end markers;
    and GNU tar's listing, which can differ from what it extracts."""
    found = [
        Reader("gnu-tar", "all", True, GNU_TAR + ["-f", "PACKAGE", "-C", "FOLDER"]),
        Reader("gnu-tar -i", "all", True, GNU_TAR + ["-i", "-f", "PACKAGE", "-C", "FOLDER"]),
        Reader("bsdtar", "all", True, ["bsdtar", "-x", "-f", "PACKAGE", "-C", "FOLDER"]),
        Reader("tarfile", "all", True, tarfile_mode="default"),
        # GNU tar skips a folder's data when listing but not when extracting.
        Reader("gnu-tar -t", "all", False,
               ["tar", "-t", "-v", "-z", "--quoting-style=c", "--numeric-owner", "-f", "PACKAGE"], lists=True),
    ]
    if hasattr(tarfile, "data_filter"):
        found += [Reader("tarfile data", "data", False, tarfile_mode="data"),
                  Reader("tarfile data -i", "data", False, tarfile_mode="data-i")]
    return found


@dataclass
class Found:
    """One path as a reader left it."""
    kind: str                 # file, dir, symlink, char, block, fifo, socket
    mode: int                 # permission bits with set-ID and sticky bits
    uid: int
    gid: int
    size: int = 0
    links: int = 1            # names of the same inode: above 1, a hard link
    sha256: str = ""
    target: bytes = b""       # a symlink's target
    xattrs: list = field(default_factory=list)
    flags: list = field(default_factory=list)  # "immutable", "append-only"


@dataclass
class Extraction:
    failure: str = ""         # the reader's error, when it failed
    unsafe: list = field(default_factory=list)  # members tarfile was not let write
    tree: dict = field(default_factory=dict)    # relative path (bytes) -> Found


KINDS = [(stat.S_ISREG, "file"), (stat.S_ISDIR, "dir"), (stat.S_ISLNK, "symlink"), (stat.S_ISCHR, "char"),
         (stat.S_ISBLK, "block"), (stat.S_ISFIFO, "fifo"), (stat.S_ISSOCK, "socket")]


def file_flags(path):
    """The inode flags of a file or folder (lsattr's), or 0 for others."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return 0
    try:
        return struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, b"\0" * 8)[:4])[0]
    except OSError:
        return 0
    finally:
        os.close(fd)


def clear_flags(path):
    """Lifts immutable and append-only so that the folder can be removed."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        flags = struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, b"\0" * 8)[:4])[0]
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) + b"\0" * 4)
    finally:
        os.close(fd)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        while chunk := data.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def look(path):
    info = os.lstat(path)
    kind = next(name for test, name in KINDS if test(info.st_mode))
    found = Found(kind, stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid)
    if kind == "file":
        found.size = info.st_size
        found.links = info.st_nlink
        # A reader may make a file larger than the tool ever accepts (a sparse
        # size of its own reading): that size is the difference; hashing it
        # could take hours.
        found.sha256 = sha256_of(path) if info.st_size <= TOO_LARGE else "not hashed"
    if kind == "symlink":
        found.target = os.readlink(path)
    found.xattrs = sorted(os.listxattr(path, follow_symlinks=False))
    if kind in ("file", "dir"):
        flags = file_flags(path)
        found.flags = [name for bit, name in ((FS_IMMUTABLE_FL, "immutable"), (FS_APPEND_FL, "append-only"))
                       if flags & bit]
    return found


def read_back(folder):
    """Every path under the folder, links not followed."""
    tree = {}
    root = os.fsencode(folder)
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            tree[os.path.relpath(path, root)] = look(path)
    return tree


# tar -tv: permissions, owner, size (or major,minor), date and time, the
# quoted name, and " -> target" or " link to target".
LISTED = re.compile(rb'^(\S+) (\S+) +(\S+) (\S+ \S+) "((?:[^"\\]|\\.)*)"(?: -> | link to )?(?:"(.*)")?$')
LISTED_KINDS = {ord("-"): "file", ord("d"): "dir", ord("l"): "symlink", ord("h"): "hard link",
                ord("c"): "char", ord("b"): "block", ord("p"): "fifo"}


def permission_bits(text):
    """rwsr-sr-t -> 07755."""
    mode = 0
    for i, c in enumerate(text[:9]):
        if c not in b"-ST":
            mode |= 1 << (8 - i)
    for i, special in ((2, 0o4000), (5, 0o2000), (8, 0o1000)):
        if text[i] in b"sStT":
            mode |= special
    return mode


def parse_listing(output):
    extraction = Extraction()
    for line in output.splitlines():
        match = LISTED.match(line)
        if not match:
            extraction.failure = extraction.failure or "unexpected listing line %r" % line[:80]
            continue
        perms, owner, size, _, name, target = match.groups()
        path = codecs.escape_decode(name)[0].rstrip(b"/")
        found = Found(LISTED_KINDS.get(perms[0], chr(perms[0])), permission_bits(perms[1:]), 0, 0,
                      int(size) if size.isdigit() else 0, target=codecs.escape_decode(target or b"")[0])
        if path in extraction.tree:
            extraction.unsafe.append("lists %r twice" % path.decode(errors="replace"))
        extraction.tree[path] = found
    return extraction


def extract(reader, package, folder):
    if reader.lists:
        return list_members(reader, package)
    os.mkdir(folder, 0o755)
    extraction = Extraction()
    if reader.tarfile_mode:
        outcome = forked(tarfile_extract.extract, reader.tarfile_mode, os.fsdecode(package), folder)
        extraction.failure = outcome.get("error", "")
        extraction.unsafe = outcome.get("unsafe", [])
    else:
        command = [os.fsdecode(package) if a == "PACKAGE" else folder if a == "FOLDER" else a
                   for a in reader.command]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            if done.returncode != 0:
                extraction.failure = "status %d: %s" % (done.returncode, first_line(done.stderr))
        except subprocess.TimeoutExpired:
            extraction.failure = "no outcome after %d s" % TIMEOUT
    extraction.tree = read_back(folder)
    return extraction


def forked(function, *args):
    """function(*args) in a forked child, its result (JSON) through a pipe;
    a child that hangs is killed, one that dies is a failure."""
    readable, writable = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(readable)
        try:
            result = json.dumps(function(*args)).encode()
            os.write(writable, result)
        finally:
            os._exit(0)
    os.close(writable)
    chunks, deadline = [], time.monotonic() + TIMEOUT
    with os.fdopen(readable, "rb") as pipe:
        while select.select([pipe], [], [], max(0, deadline - time.monotonic()))[0]:
            chunk = os.read(pipe.fileno(), 1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
        else:
            os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    if status != 0 or not chunks:
        return {"error": "no outcome (wait status %d)" % status}
    return json.loads(b"".join(chunks))


def list_members(reader, package):
    command = [os.fsdecode(package) if a == "PACKAGE" else a for a in reader.command]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return Extraction(failure="no outcome after %d s" % TIMEOUT)
    extraction = parse_listing(done.stdout)
    if done.returncode != 0:
        extraction.failure = "status %d: %s" % (done.returncode, first_line(done.stderr))
    return extraction


def first_line(text):
    """What a reader said on failing, without its closing summary."""
    lines = [line for line in text.decode(errors="replace").splitlines()
             if line.strip() and "Exiting with failure status" not in line]
    return " | ".join(lines[:2])


def remove(folder):
    """Removes an extraction, immutable and append-only files included."""
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            if file_flags(path) & (FS_IMMUTABLE_FL | FS_APPEND_FL):
                clear_flags(path)
    shutil.rmtree(folder)
