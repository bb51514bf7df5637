"""Mutations of a header block's own fields: the numeric fields byte by
byte, the checksum's forms, the kind byte, magic and version, the areas a
layout leaves unused, and the owner fields. Each family is a function of
a random source and an archive (tarmodel.Archive) that changes it in
place and returns a tarmodel.Change, or None when it finds no place."""

from tarmodel import Change, Record, layout, number, on, role, text

FIELDS = [("mode", 100, 8), ("uid", 108, 8), ("gid", 116, 8), ("size", 124, 12), ("mtime", 136, 12)]
DEVICE_FIELDS = [("devmajor", 329, 8), ("devminor", 337, 8)]  # numbers in ustar and GNU headers only
GNU_FIELDS = [("atime", 345, 12), ("ctime", 357, 12), ("offset", 369, 12), ("realsize", 483, 12)]

# Values at and around the limits of the fields' forms: seven and eleven
# octal digits, 32-bit owners and sizes, 64-bit times.
LIMITS = [("0", 0), ("2^21-1", 2**21 - 1), ("2^21", 2**21), ("2^32-2", 2**32 - 2), ("2^32-1", 2**32 - 1),
          ("2^32", 2**32), ("2^33", 2**33), ("8^11-1", 8**11 - 1), ("8^11", 8**11), ("2^63-1", 2**63 - 1)]
AFTER_TERMINATOR = [b"X", b"7", b"\x80", b"\xff", b"-", b"\x01"]


def octal_digits(value, count):
    """The value in exactly `count` octal digits, or None."""
    digits = b"%0*o" % (count, max(value, 0))
    return digits if len(digits) == count else None


def base256(value, width, marker=0x80):
    """Base-256: a marker byte, then the value's bytes (two's complement
    when negative, which makes the marker 0xff)."""
    if value < 0:
        return (value % (1 << (8 * width))).to_bytes(width, "big")
    if value >= 1 << (8 * (width - 1)):
        return None
    return bytes([marker]) + value.to_bytes(width - 1, "big")


def joined(*parts):
    return None if any(part is None for part in parts) else b"".join(parts)


def replaced_digit(rng, digits, by):
    if digits is None:
        return None
    at = rng.randrange(len(digits))
    return digits[:at] + by + digits[at + 1:]


# Forms of a numeric field: (rng, width, value) -> the field's bytes (None
# when the value does not fit the form).
NUMBER_FORMS = {
    "full width without terminator": lambda rng, w, v: octal_digits(v, w),
    "blank terminator": lambda rng, w, v: joined(octal_digits(v, w - 1), b" "),
    "blank then NUL": lambda rng, w, v: joined(octal_digits(v, w - 2), b" \0"),
    "NUL then blank": lambda rng, w, v: joined(octal_digits(v, w - 2), b"\0 "),
    "fewest digits then NULs": lambda rng, w, v: (b"%o" % max(v, 0)).ljust(w, b"\0")[:w],
    "fewest digits then blanks": lambda rng, w, v: (b"%o" % max(v, 0)).ljust(w, b" ")[:w],
    "leading blanks": lambda rng, w, v: (lambda k: joined(b" " * k, octal_digits(v, w - 1 - k), b"\0"))(
        rng.randrange(1, w - 1)),
    "leading NUL": lambda rng, w, v: joined(b"\0", octal_digits(v, w - 2), b"\0"),
    "NUL then blanks then digits": lambda rng, w, v: joined(b"\0  ", octal_digits(v, w - 4), b"\0"),
    "byte after the terminator": lambda rng, w, v: joined(octal_digits(v, w - 2), b"\0",
                                                          rng.choice(AFTER_TERMINATOR)),
    "byte after a blank terminator": lambda rng, w, v: joined(octal_digits(v, w - 2), b" ",
                                                              rng.choice(AFTER_TERMINATOR)),
    "all blanks": lambda rng, w, v: b" " * w,
    "all NULs": lambda rng, w, v: b"\0" * w,
    "non-octal digit": lambda rng, w, v: joined(
        replaced_digit(rng, octal_digits(v, w - 1), rng.choice([b"8", b"9", b"-"])), b"\0"),
    "sign": lambda rng, w, v: joined(rng.choice([b"+", b"-"]), octal_digits(v, w - 2), b"\0"),
    "base-256": lambda rng, w, v: base256(v, w),
    "base-256 negative": lambda rng, w, v: base256(-rng.choice([1, 2, 2**31, 2**32, 2**40]), w),
    "base-256 under another marker": lambda rng, w, v: base256(v, w, rng.choice([0x81, 0xBF, 0xC0, 0xFE])),
    "high byte among the digits": lambda rng, w, v: joined(
        replaced_digit(rng, octal_digits(v, w - 1), bytes([0x80 | rng.choice(b"01234567")])), b"\0"),
}
for _name, _value in LIMITS:
    # The value as GNU tar writes it: octal digits while they fit, base-256 past that.
    NUMBER_FORMS["value " + _name] = (lambda value: lambda rng, w, v: joined(octal_digits(value, w - 1), b"\0")
                                      or base256(value, w))(_value)


def shown(data):
    return repr(bytes(data))[1:]


def numeric_field(rng, archive):
    """Every byte of every numeric field, in every form readers may read
    otherwise."""
    i = archive.pick(rng, metadata=0.15)
    if i is None:
        return None
    member = archive.members[i]
    fields = FIELDS + (DEVICE_FIELDS if layout(member) != "old" else []) + (
        GNU_FIELDS if layout(member) == "GNU" else [])
    name, offset, width = rng.choice(fields)
    form = rng.choice(sorted(NUMBER_FORMS))
    value = number(member.block[offset:offset + width])
    written = NUMBER_FORMS[form](rng, width, value)
    if written is None or written == bytes(member.block[offset:offset + width]):
        return None
    member.set(offset, written)
    if name == "size":
        member.keep_size = True
    return Change("%s: %s" % (name, form), shown(written), on(member), [member])


def checksum_forms(rng):
    """(form, function of the unsigned and signed sums -> the field)."""
    after = rng.choice(AFTER_TERMINATOR)
    return {
        "six digits, blank, NUL": lambda u, s: b"%06o \0" % u,
        "six digits, two NULs": lambda u, s: b"%06o\0\0" % u,
        "six digits, two blanks": lambda u, s: b"%06o  " % u,
        "six digits, NUL, another byte": lambda u, s: b"%06o\0" % u + after,
        "seven digits, NUL": lambda u, s: b"%07o\0" % u,
        "seven digits, blank": lambda u, s: b"%07o " % u,
        "eight digits": lambda u, s: b"%08o" % u,
        "leading blank": lambda u, s: b" %06o\0" % u,
        "two leading blanks, no terminator": lambda u, s: b"  %06o" % u,
        "leading NUL": lambda u, s: b"\0%06o " % u,
        "signed sum": lambda u, s: b"%06o\0 " % s if s >= 0 else b"-%05o\0 " % -s,
        "base-256": lambda u, s: b"\x80" + u.to_bytes(7, "big"),
        "sum with the field as NULs": lambda u, s: b"%06o\0 " % (u - 256),
    }


def checksum_form(rng, archive):
    i = archive.pick(rng, metadata=0.2)
    if i is None:
        return None
    member = archive.members[i]
    forms = checksum_forms(rng)
    form = rng.choice(sorted(forms))
    if form == "signed sum" and not any(byte >= 0x80 for byte in member.block):
        return None  # the same sum: no byte above 0x7f
    member.checksum = forms[form]
    return Change(form, "", on(member), [member])


KINDS = [bytes([c]) for c in b"01234567"] + [b"\0"] + [bytes([c]) for c in b"xgLKSDMNVA"]


def kind_byte(rng, archive):
    i = archive.pick(rng, metadata=0.2)
    if i is None:
        return None
    member = archive.members[i]
    draw = rng.random()
    if draw < 0.75:
        kind = rng.choice(KINDS)
    elif draw < 0.9:
        kind = bytes([rng.randrange(ord("a"), ord("z") + 1)])
    else:
        kind = bytes([rng.choice([0x80, 0xFF, rng.randrange(0x80, 0x100)])])
    if kind == member.kind():
        return None
    was = role(member)
    member.set(156, kind)
    if kind.islower() or kind[0] >= 0x80:
        form, detail = "a lowercase letter" if kind.islower() else "a high byte", shown(kind)
    else:
        form, detail = shown(kind), ""
    return Change("%s on a %s" % (form, was), detail, member.path, [member])


MAGICS = {
    "ustar\\0 00": b"ustar\x0000",
    "ustar\\0 and two NULs": b"ustar\0\0\0",
    "GNU ustar, blank, blank, NUL": b"ustar  \0",
    "ustar\\0, blank, NUL": b"ustar\0 \0",
    "ustar, blank, 00": b"ustar 00",
    "ustar\\0 01": b"ustar\x0001",
    "USTAR\\0 00": b"USTAR\x0000",
    "no magic": b"\0" * 8,
}


def magic_and_version(rng, archive):
    i = archive.pick(rng, metadata=0.2)
    if i is None:
        return None
    member = archive.members[i]
    form = rng.choice(sorted(MAGICS) + ["random bytes"])
    magic = MAGICS.get(form) or rng.randbytes(8)
    if magic == member.magic():
        return None
    was = layout(member)
    member.set(257, magic)
    article = {"ustar": "a ustar", "GNU": "a GNU", "old": "an old"}[was]
    return Change("%s in %s header" % (form, article), shown(magic), on(member), [member])


LINK_NAMES = [b"rootfs/app/bin/run", b"/etc/passwd", b"../../x", b"manifest.json", b"x"]
OWNER_NAMES = [b"root", b"daemon", b"nobody", b"bin", b"ghost", b"nvpk-missing"]


def after_first_nul(rng, member, offset, width):
    end = bytes(member.block[offset:offset + width]).find(b"\0")
    if end < 0 or end + 1 >= width:
        return None
    junk = rng.choice([b"X", b"rootfs/evil", rng.randbytes(rng.randrange(1, width - end))])[:width - end - 1]
    return offset + end + 1, junk


def unused_area(rng, archive):
    """Bytes where the header's layout holds nothing, which one reader or
    another reads all the same."""
    i = archive.pick(rng, metadata=0.15)
    if i is None:
        return None
    member = archive.members[i]
    kind, old, gnu = member.kind(), layout(member) == "old", layout(member) == "GNU"
    forms = ["bytes 500-511", "bytes after the name's NUL", "bytes after the link name's NUL"]
    if kind in (b"0", b"5", b"\0"):
        forms.append("link name on a %s" % role(member))
    if old:
        forms += ["owner names in an old header", "bytes 329-344 in an old header"]
    else:
        forms += ["bytes after the owner name's NUL"]
    if old or gnu:
        forms.append("prefix bytes in %s header" % ("an old" if old else "a GNU"))
    if gnu:
        forms.append("bytes in the GNU extra area 345-499")
    else:
        forms.append("bytes after the prefix's NUL")
    form = rng.choice(forms)
    if form.startswith("link name"):
        at, data = 157, rng.choice(LINK_NAMES)
    elif form.startswith("owner names"):
        name = rng.choice(OWNER_NAMES)
        member.set(265, name.ljust(32, b"\0"))
        at, data = 297, name.ljust(32, b"\0")
    elif form.startswith("bytes 329"):
        at, data = 329, rng.choice([b"0000000\0" * 2, b"0000001\0", rng.randbytes(16)])
    elif form.startswith("prefix bytes"):
        at, data = 345, rng.choice([b"..", b"/etc", b"rootfs/app/p", rng.randbytes(rng.randrange(1, 20))])
    elif form.startswith("bytes in the GNU extra"):
        at = rng.randrange(345, 500)
        data = rng.randbytes(rng.randrange(1, min(9, 500 - at) + 1))
    elif form == "bytes 500-511":
        at, data = rng.choice([(500, rng.randbytes(12)), (508, b"tar\0"), (rng.randrange(500, 512), b"\x01")])
        data = data[:512 - at]
    else:
        field = {"name": (0, 100), "link name": (157, 100), "owner name": (265, 32), "prefix": (345, 155)}
        found = after_first_nul(rng, member, *field[form[len("bytes after the "):-len("'s NUL")]])
        if found is None:
            return None
        at, data = found
    member.set(at, data)
    return Change(form, "%s at %d" % (shown(data), at), on(member), [member])


EXISTING_IDS = [0, 1, 65534]  # root, daemon, nobody
MISSING_IDS = [1234, 54321, 2**21 - 1]


def owner(rng, archive):
    """uid, gid, uname and gname in the header and in pax records, agreeing
    or not, with names that exist on the machine and names that do not."""
    i = archive.pick(rng)
    if i is None:
        return None
    member = archive.members[i]
    which = rng.choice(["uid", "gid", "uname", "gname"])
    numeric = which in ("uid", "gid")
    offset, width = {"uid": (108, 8), "gid": (116, 8), "uname": (265, 32), "gname": (297, 32)}[which]
    in_pax = rng.random() < 0.4
    if not in_pax and not numeric and layout(member) == "old":
        return None  # the unused area's family covers names in old headers
    if numeric:
        header = number(member.block[offset:offset + width])
        value = rng.choice(EXISTING_IDS + MISSING_IDS)
        named = "a named id" if value in EXISTING_IDS else "an unnamed id"
    else:
        header = text(member.block, offset, width)
        value = rng.choice(OWNER_NAMES + [b"", b"u" * 32])
        named = ("an empty name" if not value else "a 32-byte name" if len(value) == 32 else
                 "an existing name" if value in OWNER_NAMES[:4] else "a missing name")
    if not in_pax:
        member.set(offset, b"%07o\0" % value if numeric else value.ljust(width, b"\0")[:width])
        detail = "%d" % value if numeric else shown(value)
        return Change("header %s set to %s" % (which, named), detail, on(member),
                      [member])
    agree = rng.random() < 0.5
    if agree:
        value = header
    if numeric:
        value = b"%d" % value
    j, _ = archive.pax_for(i)
    archive.members[j].records.append(Record(which.encode(), value))
    form = "pax %s agreeing with the header" % which if agree else "pax %s set to %s" % (which, named)
    return Change(form, "%s=%s" % (which, shown(value)), on(member),
                  [archive.members[j], member])


FAMILIES = {
    "numeric field": numeric_field,
    "checksum form": checksum_form,
    "kind byte": kind_byte,
    "magic and version": magic_and_version,
    "unused area": unused_area,
    "owner": owner,
}
