#!/usr/bin/env python3
"""Checks the layering of internal/nvpk, that no directory compiles
another's sources, and that no compression library reaches the product
but norva-repack.

Each layer may include only itself and the layers below it:
  base <- gzip, tar, json <- manifest (json) <- walk (all)
A CMakeLists.txt names only sources in its own directory tree.
zlib and libdeflate are for tests, fuzzers and benchmarks; of the product
only cmd/norva-repack includes or links one (libdeflate): norva-store
inflates with the gzip layer's own decoder and links none.
"""
import pathlib
import re
import sys

ALLOWED = {
    "base": {"base"},
    "gzip": {"base", "gzip"},
    "tar": {"base", "tar"},
    "json": {"base", "json"},
    "manifest": {"base", "json", "manifest"},
    "walk": {"base", "gzip", "tar", "json", "manifest", "walk"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FOREIGN_SOURCE = re.compile(r"(\$\{PROJECT_SOURCE_DIR\}|\.\./)[^\s)]*\.(cpp|cc|c)\b")
COMPRESSOR = re.compile(r"zlib|libdeflate|ZLIB|LIBDEFLATE|\bdeflate\b")
COMPRESSOR_ALLOWED = ("cmd/norva-repack",)


def compressor_uses(root):
    """Places of the product (internal/, cmd/) outside norva-repack that
    include or link a compression library."""
    found = []
    for top in ("internal", "cmd"):
        for path in sorted((root / top).rglob("*")):
            relative = path.relative_to(root).as_posix()
            if relative.startswith(COMPRESSOR_ALLOWED):
                continue
            if path.suffix in (".hpp", ".cpp"):
                for target in INCLUDE.findall(path.read_text()) + re.findall(r"#\s*include\s*<([^>]+)>",
                                                                              path.read_text()):
                    if COMPRESSOR.search(target):
                        found.append(f"{relative}: includes {target}, a compression library")
            elif path.name == "CMakeLists.txt":
                for line in path.read_text().splitlines():
                    if COMPRESSOR.search(line.split("#", 1)[0]):
                        found.append(f"{relative}: names a compression library: {line.strip()}")
    return found


def main(root: pathlib.Path) -> int:
    problems = []
    nvpk = root / "internal" / "nvpk"
    layers = sorted(p.name for p in nvpk.iterdir() if p.is_dir())
    if set(layers) != set(ALLOWED):
        problems.append(f"internal/nvpk holds {layers}, expected {sorted(ALLOWED)}")
    for layer in layers:
        for path in sorted((nvpk / layer).rglob("*")):
            if path.suffix not in (".hpp", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text()):
                used = target.split("/", 1)[0] if "/" in target else None
                if used not in ALLOWED.get(layer, set()):
                    problems.append(f"{path.relative_to(root)}: includes \"{target}\" from above or outside its layer")
    for cmake in sorted(root.rglob("CMakeLists.txt")):
        if "build" in cmake.relative_to(root).parts:
            continue
        for match in FOREIGN_SOURCE.finditer(cmake.read_text()):
            problems.append(f"{cmake.relative_to(root)}: compiles a source of another directory: {match.group(0)}")
    problems += compressor_uses(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
