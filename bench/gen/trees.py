"""An app's tree rather than its package: the files of a plan of
packages.py written out as a directory, for timing norva-pack and the
compressors it was chosen among (docs/performance.md, Packing).

    python3 bench/gen/trees.py OUT   writes the catalogue's tree
"""

import dataclasses
import json
import os
import shutil
import sys

from content import ContentSource
from packages import PackageRecipe, plan


@dataclasses.dataclass(frozen=True)
class TreeRecipe:
    name: str
    package: PackageRecipe  # what the tree holds
    what: str
    # The cache keeps a directory, which the harness packs rather than inspects.
    suffix = ".tree"

    def key(self):
        return json.dumps(dataclasses.asdict(self), sort_keys=True)

    def write(self, path):
        """Writes the tree into the directory path, anew; returns (files,
        bytes) as the tool reports them once it is packed."""
        p = plan(self.package)
        source = ContentSource(self.package.seed + 2, p.byte_budgets())
        part = path + ".part"
        shutil.rmtree(part, ignore_errors=True)
        for entry in p.entries:
            target = os.path.join(part, entry.path)
            if entry.kind == "dir":
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                if entry.kind == "manifest":
                    f.write(entry.data)
                else:
                    for chunk in source.chunks(entry.kind, entry.size):
                        f.write(chunk)
            os.chmod(target, entry.mode)
        # The plan leaves the ancestors of long paths implicit; the tree
        # has them, and the package will count them.
        files = sum(len(dirs) + len(names) for _, dirs, names in os.walk(part))
        shutil.rmtree(path, ignore_errors=True)
        os.replace(part, path)
        return files, p.total_bytes


if __name__ == "__main__":
    from catalogue import PACKAGES
    trees = [p.recipe for p in PACKAGES.values() if isinstance(p.recipe, TreeRecipe)]
    print(trees[0].write(sys.argv[1]))
