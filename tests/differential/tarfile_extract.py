"""Python's tarfile as a reader: extract(mode, package, folder) extracts
a package and says what stopped it, if anything, and what tarfile noted on
the way. readers.py runs it under an alarm, since a hostile archive may
make it hang.

mode is "default" (no filter: as root it restores owners, modes and set-ID
bits, and makes links and devices), "data" (filter='data') or "data-i"
(filter='data' and ignore_zeros=True, which reads on past end-of-archive
markers). The unfiltered run writes nothing when a member could lead a
write outside the folder: a name that is absolute or climbs with "..", or a
link (a later member could be written through it). Those members are
reported instead; for the comparison each is a difference.

tarfile warns of nothing: a header it calls damaged ends the archive
silently (or, with ignore_zeros, is skipped block by block), and errors it
takes for minor (an owner or a time it could not set) go to its debug
output. Its warnings here are those debug lines, and a note when it
stopped at a block that is neither the end marker nor the end of the
stream."""

import tarfile

BLOCK = 512


class NotingTarFile(tarfile.TarFile):
    """A TarFile that notes what it would otherwise pass over: the blocks
    ignore_zeros skips as damaged headers (zero blocks aside: the end marker
    and filler, where the walk ends too), the errors it takes for minor and
    members of an unknown type it makes into files."""

    debug = 2  # next() reports each block it skips at level 2
    noted = None

    def note(self, text):
        if self.noted is None:
            self.noted = []
        self.noted.append(text)

    def _dbg(self, level, msg):
        if level == 2 and msg.startswith("0x") and not msg.endswith(": end of file header"):
            self.note("skips a block: " + msg)

    def _handle_nonfatal_error(self, e):
        self.note("tarfile: %s" % e)  # errorlevel 1: printed only at debug level 1

    def makeunknown(self, tarinfo, targetpath):
        self.makefile(tarinfo, targetpath)
        self.note("member %r of unknown type %r extracted as a file" % (tarinfo.name, tarinfo.type))


def unsafe_members(members):
    found = []
    for member in members:
        parts = member.name.split("/")
        if member.name.startswith("/") or ".." in parts:
            found.append("member %r would be written outside the folder" % member.name)
        elif member.issym() or member.islnk():
            found.append("member %r is a %s to %r" % (member.name, "symlink" if member.issym() else "hard link",
                                                      member.linkname))
    return found


def stop_note(archive):
    """Where tarfile stopped reading, when that is a block other than zeros
    or the end of the stream: a header it took for damaged."""
    archive.fileobj.seek(archive.offset)
    block = archive.fileobj.read(BLOCK)
    if not block.strip(b"\0"):
        return []
    what = "a header it calls damaged" if len(block) == BLOCK else "a block cut short"
    return ["stops at offset 0x%X, %s" % (archive.offset, what)]


def extract(mode, package, folder):
    outcome = {}
    try:
        with NotingTarFile.open(package, "r:*", ignore_zeros=mode == "data-i") as archive:
            if mode == "default":
                members = archive.getmembers()
                outcome["unsafe"] = unsafe_members(members)
                if not outcome["unsafe"]:
                    # Python releases without filters extract unfiltered anyway.
                    trusted = {"filter": "fully_trusted"} if hasattr(tarfile, "data_filter") else {}
                    archive.extractall(folder, members=members, **trusted)
            else:
                archive.extractall(folder, filter="data")
            outcome["warnings"] = (archive.noted or []) + stop_note(archive)
    except Exception as failure:  # every failure of the reader is an outcome to compare
        outcome["error"] = "%s: %s" % (type(failure).__name__, failure)
    return outcome
