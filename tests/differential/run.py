#!/usr/bin/env python3
"""The differential test: packages that norva-store accepts must read the
same in GNU tar, bsdtar, Python's tarfile and Python's json.

    run.py --listing BIN --tool BIN [--seed S] [--packages N] [--jobs J]
           [--only I] [--attack NAME] [--keep DIR] [--no-attacks-refused]
           [--no-catalogue]

It builds N packages from the seed (random trees packed by real archivers,
the same packed by hand, and the attack catalogue's attacks on random trees
at random places), and the catalogue's attacks once each. The listing
program says which packages the tool accepts and what its walk saw; every
accepted package is extracted as root by each reader into a fresh folder
and compared with that listing (paths, kinds, sizes, data, permission bits,
no extra file, link, device, set-ID bit, attribute or flag), owners are
compared across readers, and manifest.json as Python's json reads it is
compared with the report. Each difference is printed with what rebuilds
its package (--seed S --only I, or --attack NAME) and which reader saw what.

Every catalogue attack must be refused (by the library and the binary
alike) and any difference fails. For a tool that still accepts attacks,
--no-attacks-refused reports the differences on attacks as known and
asserts instead that each catalogue attack the tool accepts shows one: the
harness sees it.
Runs as root, as CI does (status 77, a skip, otherwise)."""

import argparse
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import archivers  # noqa: E402
import attacks  # noqa: E402
import compare  # noqa: E402
import confine  # noqa: E402
import readers  # noqa: E402
import tarbytes  # noqa: E402
import trees  # noqa: E402

# The tar reader and the walk refuse every catalogue attack: a difference on
# any package fails. Off (--no-attacks-refused), differences on attacks the
# tool accepts are known, and each accepted catalogue attack must show one.
ATTACKS_REFUSED = True

BATCH = 40  # packages on disk at once, per batch
KNOWN_LINES = 3  # lines shown of a known difference


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listing", required=True, help="the differential_listing program")
    parser.add_argument("--tool", required=True, help="the norva-store program")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--packages", type=int, default=100, help="generated packages")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", type=int, action="append", help="rebuild only generated package I")
    parser.add_argument("--attack", action="append", choices=sorted(attacks.CATALOGUE),
                        help="run only this catalogue attack")
    parser.add_argument("--keep", help="copy packages with differences into this folder")
    parser.add_argument("--attacks-refused", action=argparse.BooleanOptionalAction, default=ATTACKS_REFUSED,
                        help="require every catalogue attack to be refused (default %s)" % ATTACKS_REFUSED)
    parser.add_argument("--no-catalogue", action="store_true")
    args = parser.parse_args()
    args.listing, args.tool = os.path.abspath(args.listing), os.path.abspath(args.tool)
    return args


class Package:
    def __init__(self, ident, kind, description, data):
        self.ident = ident              # "gen-17" or "attack-3"
        self.kind = kind                # "clean", "variation" or "attack"
        self.description = description
        self.data = data
        self.path = None


def generated(seed, number, work):
    """Package `number` of the seed: the same bytes on every run."""
    rng = random.Random("%d:%d" % (seed, number))
    ident = "gen-%d" % number
    choice = rng.random()
    if choice < 0.55:
        tree = trees.random_tree(rng)
        folder = os.path.join(work, "tree-%d" % number)
        try:
            data, how = archivers.pack(rng, tree, folder)
        except archivers.PackError as refused:
            return Package(ident, "clean", "not packed: %s" % refused, None)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return Package(ident, "clean", how, data)
    tree = trees.random_tree(rng, sparse=False)
    if choice < 0.65:
        layout, magic = rng.choice([("ustar", tarbytes.USTAR), ("GNU", tarbytes.GNU), ("old", tarbytes.OLD)])
        data = attacks.package(trees.tar_entries(tree, magic), rng=rng)
        return Package(ident, "clean", "packed by hand, %s headers" % layout, data)
    name = rng.choice(sorted(attacks.VOCABULARY))
    return Package(ident, "variation", name, attacks.VOCABULARY[name](rng, tree, rng))


def catalogue(only=None):
    return [Package("attack-%d" % i, "attack", name, build(random.Random(name), attacks.fixed_app(), None))
            for i, (name, build) in enumerate(attacks.CATALOGUE.items()) if not only or name in only]


def make(job):
    return generated(*job)


def evaluate(job):
    """Every reader on one accepted package; the differences, by reader. A
    fault of the harness itself is reported on the package that met it."""
    try:
        return compare_readers(*job)
    except Exception as failure:
        return {"harness": ["%s: %s" % (type(failure).__name__, failure)]}


def compare_readers(package_path, listing, work):
    found = {}
    if "listing_error" in listing:
        found["tar reader"] = ["cannot read what the walk accepted: " + listing["listing_error"]]
        return found
    report = compare.strict_json(listing["report"])
    found["report"] = compare.compare_counts(listing, report)
    extractions, folders = {}, []
    manifest = None
    wanted = next(e["sha256"] for e in listing["entries"] if e["path"] == "manifest.json")
    for i, reader in enumerate(readers.readers()):
        folder = os.path.join(work, "%s-x%d" % (os.path.basename(package_path), i))
        extraction = readers.extract(reader, package_path, folder)
        if not reader.lists:
            folders.append(folder)
        found[reader.name] = compare.compare_tree(reader, extraction, listing)
        if reader.keeps_owners and not extraction.unsafe:
            extractions[reader.name] = extraction
        kept = extraction.tree.get(b"manifest.json")
        if manifest is None and kept and kept.kind == "file" and kept.sha256 == wanted:
            with open(os.path.join(folder, "manifest.json"), "rb") as data:
                manifest = data.read()
    found["owners"] = compare.compare_owners(extractions, listing)
    if manifest is not None:
        found["json"] = compare.compare_manifest(manifest, report)
    for folder in folders:
        readers.remove(folder)
    return {reader: lines for reader, lines in found.items() if lines}


def list_packages(listing_program, packages):
    """The listing of each package, one process for many. A package the
    program dies on gets its status and last words instead, and the program
    starts again after it."""
    listings, pending = {}, list(packages)
    while pending:
        paths = "".join(p.path + "\n" for p in pending)
        done = subprocess.run([listing_program], input=paths.encode(), capture_output=True)
        for line in done.stdout.decode().splitlines():
            try:
                listing = json.loads(line)
            except ValueError:
                continue  # cut off as the program died
            listings[listing["package"]] = listing
        pending = [p for p in pending if p.path not in listings]
        if pending:
            words = done.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
            listings[pending.pop(0).path] = {"accepted": False, "died": "status %d: %s" % (done.returncode, words[0])}
    return listings


def tool_status(tool, path):
    return subprocess.run([tool, "inspect", path], stdin=subprocess.DEVNULL, capture_output=True).returncode


class Tally:
    def __init__(self, args):
        self.args = args
        self.tried = self.accepted = self.unpacked = 0
        self.by_kind = {"clean": 0, "variation": 0, "attack": 0}
        self.attacks = {}        # attack -> [tried, accepted, differing]
        self.failures = []       # what fails the run
        self.known = 0           # differences on attacks while they are still accepted
        self.blind = []          # accepted catalogue attacks without a difference

    def rerun(self, package):
        if package.kind == "attack":
            return "--attack %r" % package.description
        return "--seed %d --only %s" % (self.args.seed, package.ident.split("-")[1])

    def record(self, package, listing, differences):
        self.tried += 1
        self.accepted += listing["accepted"]
        counts = self.attacks.setdefault(package.description, [0, 0, 0]) if package.kind != "clean" else [0, 0, 0]
        counts[0] += 1
        counts[1] += listing["accepted"]
        counts[2] += bool(differences)
        if not differences:
            if package.kind == "attack" and listing["accepted"]:
                self.blind.append(package.description)
            return
        self.by_kind[package.kind] += 1
        if self.args.keep and package.path:
            os.makedirs(self.args.keep, exist_ok=True)
            shutil.copy(package.path, os.path.join(self.args.keep, os.path.basename(package.path)))
        fails = package.kind == "clean" or self.args.attacks_refused or bool(
            {"tool", "harness", "listing"} & differences.keys())
        if not fails:
            self.known += 1
            if counts[2] > 1 and not self.args.only:
                return  # the first of each attack's known differences is shown
        lines = ["%s %s (%s): %s" % ("DIFFERENCE" if fails else "known difference", package.ident,
                                      package.description, self.rerun(package))]
        found = ["  %s: %s" % (reader, line) for reader, lines in differences.items() for line in lines]
        # A failure in full; a known difference in brief.
        lines += found if fails or len(found) <= KNOWN_LINES else found[:KNOWN_LINES] + ["  ..."]
        print("\n".join(lines), flush=True)
        if fails:
            self.failures.append(package.ident)

    def summary(self, seconds):
        share = 100.0 * self.accepted / max(self.tried, 1)
        print("differential: seed %d, %d packages tried (%d more not packed), %d accepted (%.0f%%), "
              "differences on %d clean, %d varied and %d catalogue packages, %.0f s" % (
                  self.args.seed, self.tried, self.unpacked, self.accepted, share, self.by_kind["clean"],
                  self.by_kind["variation"], self.by_kind["attack"], seconds))
        if self.attacks:
            print("%-58s %6s %9s %10s" % ("attack (catalogue and variations)", "tried", "accepted", "differing"))
            for name, (tried, accepted, differing) in sorted(self.attacks.items()):
                print("%-58s %6d %9d %10d" % (name, tried, accepted, differing))
        if self.known:
            print("differential: %d packages with known differences: attacks the tool still accepts "
                  "(without --no-attacks-refused they fail)" % self.known)
        for name in self.blind:
            print("BLIND: the tool accepts the attack %r and no reader differs" % name)
            if not self.args.attacks_refused:
                self.failures.append(name)
        if self.failures:
            print("differential: FAILED on %d packages" % len(self.failures))


def run_batch(pool, args, work, packages, tally):
    for package in packages:
        package.path = os.path.join(work, "%s.nvpk" % package.ident)
        with open(package.path, "wb") as out:
            out.write(package.data)
        package.data = None
    listings = list_packages(args.listing, packages)
    jobs = [(p.path, listings[p.path], work) for p in packages if listings[p.path]["accepted"]]
    results = dict(zip((j[0] for j in jobs), pool.map(evaluate, jobs, chunksize=1)))
    for package in packages:
        listing = listings[package.path]
        differences = results.get(package.path, {})
        if "died" in listing:
            differences["listing"] = ["differential_listing died on it: " + listing["died"]]
        if package.kind == "attack":
            status = tool_status(args.tool, package.path)
            if status != (0 if listing["accepted"] else 1):
                differences["tool"] = ["norva-store exits %d, the library %s" % (
                    status, "accepts" if listing["accepted"] else "refuses")]
            elif args.attacks_refused and status == 0:
                differences["tool"] = ["norva-store accepts the attack"]
        tally.record(package, listing, differences)
        os.remove(package.path)


def run(args, work):
    started = time.monotonic()
    tally = Tally(args)
    numbers = args.only or ([] if args.attack else range(args.packages))
    with multiprocessing.Pool(args.jobs) as pool:
        if args.attack or not (args.no_catalogue or args.only):
            run_batch(pool, args, work, catalogue(args.attack), tally)
        for start in range(0, len(numbers), BATCH):
            made = pool.map(make, [(args.seed, n, work) for n in numbers[start:start + BATCH]], chunksize=1)
            tally.unpacked += sum(p.data is None for p in made)
            run_batch(pool, args, work, [p for p in made if p.data is not None], tally)
    tally.summary(time.monotonic() - started)
    return 1 if tally.failures else 0


def main():
    args = arguments()
    if os.geteuid() != 0:
        print("differential: skipped: readers must extract as root, as CI runs them")
        return 77
    work = confine.confined_work()
    if work is None:
        work = tempfile.mkdtemp(prefix="nvpk-differential-")
        keep = [os.path.abspath(args.keep)] if args.keep else []
        for folder in keep:
            os.makedirs(folder, exist_ok=True)
        try:
            status = confine.reexec_confined(work, *keep)
            if status is not None:
                return status
            print("differential: no private mount namespace here; extracting unconfined")
            return run(args, work)
        finally:
            readers.remove(work)
    return run(args, work)


if __name__ == "__main__":
    sys.exit(main())
