"""What the tool saw against what a reader made of the same package: each
extracted tree against the listing, owners across readers, and the
manifest as Python's json reads it against the report. Every function
returns differences as short sentences; none means the readers agree."""

import json
import math

import allowed_warnings

SET_ID = 0o6000
RECORD_KEYS = ["format", "app_id", "name", "version", "arch", "entrypoint", "runtime", "sandbox", "permissions"]
MOST = 4  # differences shown per reader; the rest are counted


def shown(path):
    return repr(path.decode("utf-8", "backslashreplace"))


def entries_of(listing):
    """Entry path (bytes) -> listed entry."""
    return {entry["path"].encode("latin-1"): entry for entry in listing["entries"]}


def kept_mode(keeps_modes, entry):
    """The permission bits a reader should leave, or None when it sets its own."""
    mode = entry["mode"] & 0o7777
    if keeps_modes == "all":
        return mode
    if keeps_modes == "data" and entry["kind"] == "0":
        # filter='data': no high bits nor group/other write; owner read and
        # write; execute only if the owner may.
        mode &= 0o755
        if not mode & 0o100:
            mode &= ~0o111
        return mode | 0o600
    return None


def compare_tree(reader, extraction, listing):
    differences = []
    if extraction.failure:
        differences.append("fails: " + extraction.failure)
    differences += ["warns: " + line for line in allowed_warnings.unexplained(reader.name, extraction.warnings)]
    differences += extraction.unsafe
    listed = entries_of(listing)
    ancestors = {b"/".join(path.split(b"/")[:i]) for path in listed for i in range(1, path.count(b"/") + 1)}
    tree = extraction.tree
    if not extraction.unsafe:
        for path, entry in listed.items():
            found = tree.get(path)
            want = "dir" if entry["kind"] == "5" else "file"
            if found is None:
                differences.append("no %s %s" % (want, shown(path)))
            elif found.kind != want:
                differences.append("%s is a %s, not a %s" % (shown(path), found.kind, want))
            elif want == "file" and reader.lists and found.size != entry["size"]:
                differences.append("%s is listed with %d bytes, not %d" % (shown(path), found.size, entry["size"]))
            elif want == "file" and not reader.lists and (found.size, found.sha256) != (entry["size"], entry["sha256"]):
                differences.append("%s holds %d bytes (sha256 %s), not %d (%s)" % (
                    shown(path), found.size, found.sha256[:12], entry["size"], entry["sha256"][:12]))
            elif kept_mode(reader.keeps_modes, entry) not in (None, found.mode) and not found.mode & SET_ID:
                differences.append("%s has mode %04o, not %04o" % (
                    shown(path), found.mode, kept_mode(reader.keeps_modes, entry)))
    for path, found in sorted(tree.items()):
        if path not in listed and not (found.kind == "dir" and path in ancestors):
            extra = " to %s" % shown(found.target) if found.target else ""
            differences.append("extra %s %s%s" % (found.kind, shown(path), extra))
        if found.mode & SET_ID:
            differences.append("%s has set-ID bits (mode %04o)" % (shown(path), found.mode))
        if found.links > 1:
            differences.append("%s is hard-linked (%d names)" % (shown(path), found.links))
        if found.xattrs:
            differences.append("%s has extended attributes %s" % (shown(path), ", ".join(found.xattrs)))
        if found.flags:
            differences.append("%s is %s" % (shown(path), " and ".join(found.flags)))
    return capped(differences)


def capped(differences):
    if len(differences) <= MOST:
        return differences
    return differences[:MOST] + ["and %d more" % (len(differences) - MOST)]


def compare_across(extractions, listing, what, value, kinds=("0", "5")):
    """Readers must agree on each entry's `what` (value(found)), for the
    entries of these kinds: the walk does not read it, so only the readers
    can disagree."""
    differences = []
    for path, entry in entries_of(listing).items():
        seen = {name: value(e.tree[path]) for name, e in extractions.items() if path in e.tree}
        if entry["kind"] in kinds and len(set(seen.values())) > 1:
            differences.append("%s of %s: %s" % (what, shown(path), ", ".join("%s %s" % o for o in seen.items())))
    return capped(differences)


def compare_owners(extractions, listing):
    """Owners as the readers restore them as root: by the user and group
    names where those exist on the machine, by the numbers otherwise."""
    return compare_across(extractions, listing, "owner", lambda found: "%d:%d" % (found.uid, found.gid))


def compare_times(extractions, listing):
    """Files' modification times, in whole seconds (tarfile sets them
    through a float, which may miss the nanoseconds). A folder's time is
    the readers' own: GNU tar sets it on leaving the folder, and an entry
    extracted into it later, where the archive comes back to the folder,
    changes it again."""
    return compare_across(extractions, listing, "modification time", lambda found: found.mtime, kinds=("0",))


def compare_counts(listing, report):
    entries = listing["entries"]
    if report["files"] != len(entries) or report["bytes"] != sum(e["size"] for e in entries):
        return ["report says %d files, %d bytes; the walk listed %d, %d" % (
            report["files"], report["bytes"], len(entries), sum(e["size"] for e in entries))]
    return []


class Mismatch(Exception):
    pass


def no_repeats(pairs):
    keys = [key for key, _ in pairs]
    for key in keys:
        if keys.count(key) > 1:
            raise Mismatch("repeated key %r" % key)
    return dict(pairs)


def no_constant(name):
    raise Mismatch("%s is not JSON" % name)


def strict_json(text):
    """Python's json, strict: repeated keys fail, numbers as doubles."""
    return json.loads(text, object_pairs_hook=no_repeats, parse_int=float, parse_float=float,
                      parse_constant=no_constant)


def record(value, keys, where):
    """A JSON object read as a record: only its keys, spelled exactly."""
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise Mismatch("%s is a %s" % (where, type(value).__name__))
    for key in value:
        if key not in keys:
            raise Mismatch("%s has key %r, which a plain reader does not take for a field" % (where, key))
    return value


def text(value, where):
    if value is not None and not isinstance(value, str):
        raise Mismatch("%s is a %s" % (where, type(value).__name__))
    return value or ""


def as_report(manifest):
    """The manifest as Python reads it, in the report's shape: null texts
    empty, empty permissions and constraints left out."""
    fields = record(manifest, RECORD_KEYS, "the manifest")
    shaped = {key: text(fields.get(key), key) for key in RECORD_KEYS[:5]}
    shaped["entrypoint"] = [text(item, "entrypoint") for item in fields.get("entrypoint") or []]
    for key in ("runtime", "sandbox"):
        shaped[key] = {"profile": text(record(fields.get(key), ["profile"], key).get("profile"), key)}
    permissions = []
    for i, permission in enumerate(fields.get("permissions") or []):
        permission = record(permission, ["name", "constraints"], "permission %d" % i)
        shaped_permission = {"name": text(permission.get("name"), "permission name")}
        constraints = permission.get("constraints")
        if constraints:
            shaped_permission["constraints"] = constraints
        permissions.append(shaped_permission)
    if permissions:
        shaped["permissions"] = permissions
    return shaped


def same(a, b):
    """Equal JSON, numbers bit for bit (so -0 is not 0)."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def first_difference(a, b, where="manifest"):
    if isinstance(a, dict) and isinstance(b, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                return "%s.%s is only in %s" % (where, key, "json" if key in a else "the report")
            if not same(a[key], b[key]):
                return first_difference(a[key], b[key], "%s.%s" % (where, key))
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return first_difference(x, y, "%s[%d]" % (where, i))
    return "%s: json reads %s, the report says %s" % (where, ascii(a)[:80], ascii(b)[:80])


def compare_manifest(data, report):
    """manifest.json read by Python's json against the report's manifest
    (the report as strict_json reads it)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as failure:
        return ["manifest.json is not UTF-8 (%s)" % failure.reason]
    try:
        shaped = as_report(strict_json(text))
    except (Mismatch, ValueError, RecursionError) as failure:
        return [str(failure)[:160]]
    expected = report["manifest"]
    return [] if same(shaped, expected) else [first_difference(shaped, expected)]
