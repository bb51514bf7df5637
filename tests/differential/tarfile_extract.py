"""Python's tarfile as a reader: extract(mode, package, folder) extracts
a package and says what stopped it, if anything. readers.py runs it
under an alarm, since a hostile archive may make it hang.

mode is "default" (no filter: as root it restores owners, modes and set-ID
bits, and makes links and devices), "data" (filter='data') or "data-i"
(filter='data' and ignore_zeros=True, which reads on past end-of-archive
markers). The unfiltered run writes nothing when a member could lead a
write outside the folder: a name that is absolute or climbs with "..", or a
link (a later member could be written through it). Those members are
reported instead; for the comparison each is a difference."""

import tarfile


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


def extract(mode, package, folder):
    outcome = {}
    try:
        with tarfile.open(package, "r:*", ignore_zeros=mode == "data-i") as archive:
            if mode == "default":
                members = archive.getmembers()
                outcome["unsafe"] = unsafe_members(members)
                if not outcome["unsafe"]:
                    # Python releases without filters extract unfiltered anyway.
                    trusted = {"filter": "fully_trusted"} if hasattr(tarfile, "data_filter") else {}
                    archive.extractall(folder, members=members, **trusted)
            else:
                archive.extractall(folder, filter="data")
    except Exception as failure:  # every failure of the reader is an outcome to compare
        outcome["error"] = "%s: %s" % (type(failure).__name__, failure)
    return outcome
