"""Small random application trees: a manifest and files under rootfs/, as a
model that can be written to disk for the real archivers or packed by hand
(tarbytes) for the header variations."""

import json
import os
from dataclasses import dataclass, field

import tarbytes

NAME_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789-_. +=@,~"
ODD_ELEMENTS = ["é", "日本", "a b", "x" * 60, "...", ".hidden", "tail.", "UPPER", "ß"]
FILE_MODES = [0o644, 0o755, 0o600, 0o700, 0o444, 0o640, 0o750, 0o664, 0o775, 0o1644, 0o0]
DIR_MODES = [0o755, 0o700, 0o750, 0o775, 0o1777, 0o555]
TEXTS = ["", " ", "app", "<&>", "tab\there", "é ü 日本", "\u2028", "emoji \U0001F600", "back\\slash", "q\"q"]


@dataclass
class Node:
    path: str                 # the entry path, without a trailing slash
    kind: str                 # "file" or "dir"
    mode: int = 0o644
    data: bytes = b""
    holes: list = field(default_factory=list)  # (offset, length) runs of zeros left unwritten


@dataclass
class Tree:
    manifest: bytes
    nodes: list  # rootfs and below, parents before children

    def all_nodes(self):
        return [Node("manifest.json", "file", 0o644, self.manifest)] + self.nodes


def random_value(rng, depth=0):
    """A constraint value: JSON of every kind, nested a little."""
    choice = rng.randrange(9 if depth < 3 else 6)
    if choice == 0:
        return None
    if choice == 1:
        return rng.choice([True, False])
    if choice == 2:
        return rng.choice([0, -1, 443, 2**53 + 1, 10**21, -(2**63)])
    if choice == 3:
        return rng.choice([0.5, -0.0, 1e-7, 1.5e300, 0.1, 123.456])
    if choice in (4, 5):
        return rng.choice(TEXTS)
    if choice in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {rng.choice(TEXTS + ["k", "K", "a", "aa"]): random_value(rng, depth + 1) for _ in range(rng.randrange(4))}


def random_manifest(rng, entrypoint):
    """A manifest the tool accepts, in one of several spellings."""
    manifest = {
        "format": "norvane.app/v1",
        "app_id": "org.example." + "".join(rng.choice("abcxyz") for _ in range(rng.randrange(1, 8))),
        "name": rng.choice(TEXTS[1:]),
        "version": rng.choice(["1.0", "0.0.1", " ", "2024.1-rc<1>"]),
        "arch": rng.choice(["amd64", "arm64"]),
        "entrypoint": ["/app/" + entrypoint] + [rng.choice(TEXTS) for _ in range(rng.randrange(3))],
        "runtime": {"profile": rng.choice(["base", "norvane-base/1", "é"])},
        "sandbox": {"profile": rng.choice(["strict", "default"])},
    }
    if rng.random() < 0.7:
        manifest["permissions"] = [
            rng.choice([None, {"name": rng.choice(TEXTS)},
                        {"name": "net", "constraints": rng.choice([None, {}, random_value(rng, 2) or {}])}])
            for _ in range(rng.randrange(4))]
        for permission in manifest["permissions"]:
            if permission and isinstance(permission.get("constraints"), (list, str, int, float, bool)):
                permission["constraints"] = {"value": permission["constraints"]}
    keys = list(manifest)
    rng.shuffle(keys)
    text = json.dumps({k: manifest[k] for k in keys}, ensure_ascii=rng.random() < 0.5,
                      indent=rng.choice([None, 2]))
    return (text + rng.choice(["", "\n", "  \n"])).encode()


def random_element(rng):
    if rng.random() < 0.1:
        return rng.choice(ODD_ELEMENTS)
    name = "".join(rng.choice(NAME_CHARS) for _ in range(rng.randrange(1, 12)))
    return name if name not in (".", "..") else name + "x"


def random_data(rng):
    size = rng.choice([0, 1, 511, 512, 513, 1024, rng.randrange(1, 3000), rng.randrange(1, 40000)])
    if rng.random() < 0.5:
        return rng.randbytes(size)
    return (b"line %d\n" % rng.randrange(1000)) * (size // 8 + 1)


def random_tree(rng, long_names=True, sparse=True):
    """manifest.json and rootfs/app/bin/<run> plus a few random files and
    folders; names up to a couple of hundred bytes when `long_names`."""
    run = "bin/" + random_element(rng)
    dirs = ["rootfs", "rootfs/app", "rootfs/app/bin"]
    nodes = [Node(d, "dir", rng.choice(DIR_MODES[:4])) for d in dirs]
    nodes.append(Node("rootfs/app/" + run, "file", 0o755, b"#!/bin/sh\nexec true\n"))
    for _ in range(rng.randrange(0, 8)):
        parent = rng.choice(dirs)
        path = parent + "/" + random_element(rng)
        if long_names and rng.random() < 0.1:
            path = parent + "/" + "/".join(random_element(rng) + "l" * 40 for _ in range(rng.randrange(1, 5)))
        if any(n.path == path or n.path.startswith(path + "/") or path.startswith(n.path + "/") and n.kind == "file"
               for n in nodes) or len(path.encode()) > 250:
            continue
        missing = path.split("/")
        for i in range(1, len(missing)):
            ancestor = "/".join(missing[:i])
            if ancestor not in dirs:
                dirs.append(ancestor)
                nodes.append(Node(ancestor, "dir", rng.choice(DIR_MODES)))
        if rng.random() < 0.3:
            dirs.append(path)
            nodes.append(Node(path, "dir", rng.choice(DIR_MODES)))
        else:
            node = Node(path, "file", rng.choice(FILE_MODES), random_data(rng))
            if sparse and rng.random() < 0.15:
                node.data, node.holes = sparse_data(rng)
            nodes.append(node)
    return Tree(random_manifest(rng, run), nodes)


def sparse_data(rng):
    """Data with runs of zeros that a file on disk leaves as holes."""
    data, holes = bytearray(), []
    for _ in range(rng.randrange(1, 4)):
        hole = rng.choice([4096, 8192, 65536, 12288])
        holes.append((len(data), hole))
        data += bytes(hole)
        data += rng.randbytes(rng.choice([1, 100, 4096, 5000]))
    if rng.random() < 0.5:
        hole = rng.choice([4096, 65536])
        holes.append((len(data), hole))
        data += bytes(hole)
    return bytes(data), holes


def write_tree(tree, folder):
    """The tree on disk: files with their modes (holes left unwritten),
    folders' modes set last so that a read-only folder still fills."""
    os.makedirs(folder, exist_ok=True)
    for node in tree.all_nodes():
        path = os.path.join(folder, node.path)
        if node.kind == "dir":
            os.makedirs(path, exist_ok=True)
            continue
        with open(path, "wb") as out:
            start = 0
            for offset, length in node.holes:
                out.write(node.data[start:offset])
                out.seek(offset + length)
                start = offset + length
            out.write(node.data[start:])
            out.truncate(len(node.data))
        os.chmod(path, node.mode)
    for node in reversed(tree.nodes):
        if node.kind == "dir":
            os.chmod(os.path.join(folder, node.path), node.mode)


def tar_entries(tree, magic=tarbytes.USTAR):
    """Each entry hand-built, one part a node: a long name through a GNU
    long name header before the entry's own."""
    parts = []
    for node in tree.all_nodes():
        name = node.path.encode() + (b"/" if node.kind == "dir" else b"")
        part = b""
        if len(name) > 100:
            part, name = tarbytes.long_name(name), name[:100]
        if node.kind == "dir":
            part += tarbytes.directory(name, node.mode, magic=magic)
        else:
            part += tarbytes.entry(name, node.data, mode=node.mode, magic=magic)
        parts.append(part)
    return parts
