"""The readers a store hands an accepted package to, each extracting it as
root into a fresh folder, and what each left there, read back file by file:
kind, permission bits, owner, size, SHA-256 of the data, link target,
extended attributes (capabilities and ACLs are attributes too) and the
immutable and append-only flags."""

import codecs
import fcntl
import hashlib
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import tarfile
from dataclasses import dataclass, field

import allowed_warnings
import tarfile_extract

TIMEOUT = 120  # seconds; a reader that takes longer on a small package is stuck
TOO_LARGE = 1 << 31  # bytes; twice what the tool accepts in a whole package

FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10
FS_APPEND_FL = 0x20

GNU_TAR = ["tar", "-x", "--xattrs", "--xattrs-include=*", "--acls", "--selinux"]


@dataclass
class Reader:
    name: str
    keeps_modes: str          # "all", "data" (tarfile's data filter) or "none"
    keeps_owners: bool
    command: list = None      # a program, with PACKAGE and FOLDER in place
    tarfile_mode: str = ""    # or tarfile, in this process (no interpreter to start)
    lists: bool = False       # lists the members instead of extracting them
    gunzipped: bool = False   # reads the tar stream of gzip -d on its standard input


def readers():
    """GNU tar with and without --ignore-zeros, bsdtar (as root it restores
    owners, modes, ACLs, attributes and file flags by default), and tarfile
    unfiltered, with filter='data', and with it reading past end markers;
    and GNU tar's listing, which can differ from what it extracts.

    GNU tar's -z is gzip -d in a child process piping the tar stream into
    tar, and a gzip that exits non-zero fails the run ("Child returned
    status"). The GNU tar readers get the same: one gzip -d for all three
    (unzip), its output through a pipe, its failure added to theirs."""
    found = [
        Reader("gnu-tar", "all", True, GNU_TAR + ["-f", "-", "-C", "FOLDER"], gunzipped=True),
        Reader("gnu-tar -i", "all", True, GNU_TAR + ["-i", "-f", "-", "-C", "FOLDER"], gunzipped=True),
        Reader("bsdtar", "all", True, ["bsdtar", "-x", "-f", "PACKAGE", "-C", "FOLDER"]),
        Reader("tarfile", "all", True, tarfile_mode="default"),
        # GNU tar skips a folder's data when listing but not when extracting.
        Reader("gnu-tar -t", "all", False,
               ["tar", "-t", "-v", "--quoting-style=c", "--numeric-owner", "-f", "-"], lists=True, gunzipped=True),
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
    mtime: int = 0            # whole seconds
    links: int = 1            # names of the same inode: above 1, a hard link
    sha256: str = ""
    target: bytes = b""       # a symlink's target
    xattrs: list = field(default_factory=list)
    flags: list = field(default_factory=list)  # "immutable", "append-only"


@dataclass
class Extraction:
    failure: str = ""         # the reader's error, when it failed
    warnings: list = field(default_factory=list)  # what it said while succeeding
    unsafe: list = field(default_factory=list)  # members tarfile was not let write
    tree: dict = field(default_factory=dict)    # relative path (bytes) -> Found


@dataclass
class Unzipped:
    """gzip -d's output for a package and, if it failed, why; what it said
    on standard error while succeeding."""
    stream: bytes = b""
    failure: str = ""
    warnings: list = field(default_factory=list)


def unzip(package):
    """The package through gzip -d, as GNU tar's -z runs it."""
    try:
        with open(package, "rb") as data:
            done = subprocess.run(["gzip", "-d"], stdin=data, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return Unzipped(failure="gzip -d: no outcome after %d s" % TIMEOUT)
    if done.returncode != 0:
        return Unzipped(done.stdout, "gzip -d: status %d: %s" % (done.returncode, first_line(done.stderr)))
    return Unzipped(done.stdout, warnings=said(done.stderr))


KINDS = [(stat.S_ISREG, "file"), (stat.S_ISDIR, "dir"), (stat.S_ISLNK, "symlink"), (stat.S_ISCHR, "char"),
         (stat.S_ISBLK, "block"), (stat.S_ISFIFO, "fifo"), (stat.S_ISSOCK, "socket")]


def flags_of(fd):
    try:
        return struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, b"\0" * 8)[:4])[0]
    except OSError:
        return 0


def file_flags(path):
    """The inode flags of a file or folder (lsattr's), or 0 for others."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return 0
    try:
        return flags_of(fd)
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


def sha256_of(fd):
    digest = hashlib.sha256()
    while chunk := os.read(fd, 1 << 20):
        digest.update(chunk)
    return digest.hexdigest()


def look(path):
    info = os.lstat(path)
    kind = next(name for test, name in KINDS if test(info.st_mode))
    found = Found(kind, stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid,
                  mtime=info.st_mtime_ns // 10**9)
    if kind == "symlink":
        found.target = os.readlink(path)
    found.xattrs = sorted(os.listxattr(path, follow_symlinks=False))
    if kind not in ("file", "dir"):
        return found
    # One descriptor for the flags and the data.
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        flags = flags_of(fd)
        found.flags = [name for bit, name in ((FS_IMMUTABLE_FL, "immutable"), (FS_APPEND_FL, "append-only"))
                       if flags & bit]
        if kind == "file":
            found.size = info.st_size
            found.links = info.st_nlink
            # A reader may make a file larger than the tool ever accepts (a
            # sparse size of its own reading): that size is the difference;
            # hashing it could take hours.
            found.sha256 = sha256_of(fd) if info.st_size <= TOO_LARGE else "not hashed"
    finally:
        os.close(fd)
    return found


def read_back(folder):
    """Every path under the folder, links not followed. Each name is looked
    at through its folder's descriptor (/proc/self/fd/N/name), so that
    paths longer than the kernel takes whole are read too."""
    tree = {}
    root = os.fsencode(folder)
    for top, folders, files, fd in os.fwalk(root):
        below = os.path.relpath(top, root) if top != root else b""
        for name in folders + files:
            tree[os.path.join(below, name) if below else name] = look(b"/proc/self/fd/%d/%s" % (fd, name))
    return tree


# tar -tv: permissions, owner, size (or major,minor), date and time (or
# the number of seconds, for a time it cannot show as a date), the quoted
# name (after more blanks once a wider date has been listed: GNU tar keeps
# the column as wide as the widest so far), and " -> target" or " link to
# target".
LISTED = re.compile(rb'^(\S+) (\S+) +(\S+) (\S+(?: \S+)?) +"((?:[^"\\]|\\.)*)"(?: -> | link to )?(?:"(.*)")?$')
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


def extract(reader, package, folder, unzipped):
    """What the reader makes of the package; `unzipped` is unzip(package)
    for the readers that take gzip -d's output."""
    if reader.lists:
        return list_members(reader, package, unzipped)
    os.mkdir(folder, 0o755)
    extraction = Extraction()
    if reader.tarfile_mode:
        outcome = bounded(tarfile_extract.extract, reader.tarfile_mode, os.fsdecode(package), folder)
        extraction.failure = outcome.get("error", "")
        extraction.unsafe = outcome.get("unsafe", [])
        extraction.warnings = outcome.get("warnings", [])
    else:
        _, extraction.failure, extraction.warnings = run_reader(reader, package, folder, unzipped)
    extraction.tree = read_back(folder)
    return extraction


def run_reader(reader, package, folder, unzipped):
    """The reader's program on the package: its output, its failure and,
    when it succeeds, its warnings (its standard error), each with gzip's
    when it reads gzip -d's output."""
    command = [os.fsdecode(package) if a == "PACKAGE" else folder if a == "FOLDER" else a
               for a in reader.command]
    given = {"input": unzipped.stream} if reader.gunzipped else {"stdin": subprocess.DEVNULL}
    failures = [unzipped.failure] if reader.gunzipped and unzipped.failure else []
    warnings = ["gzip -d: " + line for line in unzipped.warnings] if reader.gunzipped else []
    try:
        done = subprocess.run(command, capture_output=True, timeout=TIMEOUT, **given)
    except subprocess.TimeoutExpired:
        return b"", " | ".join(["no outcome after %d s" % TIMEOUT] + failures), warnings
    if done.returncode != 0:
        failures.insert(0, "status %d: %s" % (done.returncode, first_line(done.stderr, reader.name)))
        return done.stdout, " | ".join(failures), warnings
    return done.stdout, " | ".join(failures), warnings + said(done.stderr)


class Stuck(Exception):
    pass


def expire(signum, frame):
    raise Stuck("no outcome after %d s" % TIMEOUT)


def bounded(function, *args):
    """function(*args) in this process, stopped by an alarm if it hangs. A
    package the tool accepted is bounded in size, so the readers in this
    process cannot be made to exhaust it; a fork for each would cost more
    than the extraction."""
    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(TIMEOUT)
    try:
        return function(*args)
    except Stuck as stuck:
        return {"error": str(stuck)}
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def list_members(reader, package, unzipped):
    output, failure, warnings = run_reader(reader, package, None, unzipped)
    extraction = parse_listing(output)
    extraction.failure = " | ".join(f for f in (failure, extraction.failure) if f)
    extraction.warnings = warnings
    return extraction


def said(stderr):
    """A program's standard error, line by line."""
    return [line for line in stderr.decode(errors="replace").splitlines() if line.strip()]


def first_line(text, reader_name=""):
    """What a reader said on failing, without its closing summary and the
    warnings allowed it (which would hide the cause)."""
    lines = [line for line in allowed_warnings.unexplained(reader_name, said(text))
             if "Exiting with failure status" not in line]
    return " | ".join(lines[:2])


# user:1000 may read, write and execute: an access ACL as the kernel stores it.
ACL = bytes.fromhex("02000000010007000000000002000700e8030000040005000000000010000700000000002000050000000000")


def keeps_everything(folder):
    """Whether the file system of the folder keeps what the readers may
    restore (attributes of every namespace, ACLs, immutable and append-only
    flags), so that an extraction there misses nothing."""
    path = os.path.join(folder, "probe")
    try:
        with open(path, "wb"):
            pass
        for name, value in (("user.probe", b"1"), ("trusted.probe", b"1"), ("security.probe", b"1"),
                            ("system.posix_acl_access", ACL)):
            os.setxattr(path, name, value, follow_symlinks=False)
        fd = os.open(path, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", FS_IMMUTABLE_FL | FS_APPEND_FL) + b"\0" * 4)
            return flags_of(fd) & (FS_IMMUTABLE_FL | FS_APPEND_FL) == FS_IMMUTABLE_FL | FS_APPEND_FL
        finally:
            os.close(fd)
    except OSError:
        return False
    finally:
        if os.path.exists(path):
            clear_flags(path)
            os.remove(path)


def remove(folder, tree=None):
    """Removes an extraction, immutable and append-only files included; with
    the extraction's tree as read_back found it, only its flagged paths are
    looked at again."""
    if tree is None:
        flagged = [os.path.join(top, name) for top, dirs, files in os.walk(folder) for name in dirs + files]
    else:
        flagged = [os.path.join(os.fsencode(folder), path) for path, found in tree.items() if found.flags]
    for path in flagged:
        if file_flags(path) & (FS_IMMUTABLE_FL | FS_APPEND_FL):
            clear_flags(path)
    shutil.rmtree(folder)
