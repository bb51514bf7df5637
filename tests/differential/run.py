#!/usr/bin/env python3
"""The differential test: packages that norva-store accepts must read the
same in GNU tar, bsdtar, Python's tarfile and Python's json.

    run.py --listing BIN --tool BIN [--repack BIN] [--seed S] [--packages N] [--jobs J]
           [--only I] [--attack NAME] [--keep DIR] [--no-attacks-refused]
           [--no-catalogue] [--mutations M] [--mutation I] [--mutations-known]
           [--forms]

It builds N packages from the seed (random trees packed by real archivers,
the same packed by hand, and the attack catalogue's attacks on random trees
at random places), the catalogue's attacks once each, and M mutated
packages (mutate.py: real archivers' packages changed at the header level,
one named change each). The listing
program says which packages the tool accepts and what its walk saw; every
accepted package is extracted as root by each reader into a fresh folder
and compared with that listing (paths, kinds, sizes, data, permission bits,
no extra file, link, device, set-ID bit, attribute or flag), owners are
compared across readers, and manifest.json as Python's json reads it is
compared with the report. With --repack, every accepted package is also
repacked by norva-repack and its output read the same way against the
upload's listing (repacked.py). Each difference is printed with what
rebuilds its package (--seed S --only I, or --attack NAME) and which
reader saw what.

Every catalogue attack must be refused (by the library and the binary
alike) and any difference fails. Mutated packages are tallied apart, by
family of change and by form (--forms: every form, else those that
differ); a difference on one fails the run as on a clean package, unless --mutations-known, under which they are reported
(the first of each form) while the tar reader still accepts forms the
readers read otherwise. For a tool that still accepts attacks,
--no-attacks-refused reports the differences on attacks as known and
asserts instead that each catalogue attack the tool accepts shows one: the
harness sees it.
Runs as root, as CI does (status 77, a skip, otherwise)."""

import argparse
import functools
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
import mutate  # noqa: E402
import mutation_tally  # noqa: E402
import readers  # noqa: E402
import repacked  # noqa: E402
import tarbytes  # noqa: E402
import trees  # noqa: E402

# The tar reader and the walk refuse every catalogue attack: a difference on
# any package fails. Off (--no-attacks-refused), differences on attacks the
# tool accepts are known, and each accepted catalogue attack must show one.
ATTACKS_REFUSED = True

CHUNK = 16  # packages a worker builds, lists and extracts in one go
PACKINGS = 4  # generated packages that share a tree and its packing by a real archiver
KNOWN_LINES = 3  # lines shown of a known difference
WIDEST = 300  # characters shown of a difference (a path may run to thousands)


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listing", required=True, help="the differential_listing program")
    parser.add_argument("--tool", required=True, help="the norva-store program")
    parser.add_argument("--repack", help="the norva-repack program: accepted packages are repacked and read too")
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
    parser.add_argument("--mutations", type=int, default=0, help="mutated packages")
    parser.add_argument("--mutation", type=int, action="append", help="rebuild only mutated package I")
    parser.add_argument("--mutations-known", action="store_true",
                        help="report differences on mutated packages without failing")
    parser.add_argument("--forms", action="store_true", help="tally every mutation form, not only differing ones")
    args = parser.parse_args()
    args.listing, args.tool = os.path.abspath(args.listing), os.path.abspath(args.tool)
    args.repack = args.repack and os.path.abspath(args.repack)
    return args


class Package:
    def __init__(self, ident, kind, description, data, family=None, form=None):
        self.ident = ident              # "gen-17", "attack-3" or "mut-40"
        self.kind = kind                # "clean", "variation", "attack" or "mutation"
        self.description = description
        self.data = data
        self.family, self.form = family, form  # a mutation's
        self.path = None


@functools.lru_cache(maxsize=1)
def packing(seed, group, work):
    """A random tree packed by a random archiver, shared by the generated
    packages number // PACKINGS == group (a chunk holds whole groups, but
    with --only): the package, its description and the tar stream, or why
    it is not packed. An archiver's run costs more than reading the package
    it makes."""
    rng = random.Random("%d:packing %d" % (seed, group))
    folder = tempfile.mkdtemp(dir=work, prefix="tree-")
    try:
        return archivers.pack(rng, trees.random_tree(rng), folder)
    except archivers.PackError as refused:
        return None, "not packed: %s" % refused, None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def generated(seed, number, work):
    """Package `number` of the seed: the same bytes on every run."""
    rng = random.Random("%d:%d" % (seed, number))
    ident = "gen-%d" % number
    choice = rng.random()
    if choice < 0.55:
        # The group's first package as the archiver made it, the others its
        # tar stream in gzip members of their own.
        data, how, stream = packing(seed, number // PACKINGS, work)
        if stream is None or number % PACKINGS == 0:
            return Package(ident, "clean", how, data)
        data, members = archivers.in_members(rng, stream)
        return Package(ident, "clean", "%s, recompressed in %s" % (how.split(",")[0], members), data)
    tree = trees.random_tree(rng, sparse=False)
    if choice < 0.65:
        layout, magic = rng.choice([("ustar", tarbytes.USTAR), ("GNU", tarbytes.GNU), ("old", tarbytes.OLD)])
        data = attacks.package(trees.tar_entries(tree, magic), rng=rng)
        return Package(ident, "clean", "packed by hand, %s headers" % layout, data)
    name = rng.choice(sorted(attacks.VOCABULARY))
    return Package(ident, "variation", name, attacks.VOCABULARY[name](rng, tree, rng))


def catalogued(index, name):
    build = attacks.CATALOGUE[name]
    return Package("attack-%d" % index, "attack", name, build(random.Random(name), attacks.fixed_app(), None))


def mutated(seed, number, work):
    built = mutate.build(seed, number, work)
    if built is None:
        return Package("mut-%d" % number, "mutation", "base not packed", None)
    return Package("mut-%d" % number, "mutation", built.description, built.data, built.family, built.form)


def catalogue(only=None):
    """The catalogue's attacks as (index, name) to build them from."""
    return [("attack", i, name) for i, name in enumerate(attacks.CATALOGUE) if not only or name in only]


def evaluate(package_path, listing, work):
    """Every reader on one accepted package; the differences, by reader. A
    fault of the harness itself is reported on the package that met it."""
    try:
        return compare_readers(package_path, listing, work)
    except Exception as failure:
        return {"harness": ["%s: %s" % (type(failure).__name__, failure)]}


def compare_readers(package_path, listing, work):
    found = {}
    if "listing_error" in listing:
        found["tar reader"] = ["cannot read what the walk accepted: " + listing["listing_error"]]
        return found
    report = compare.strict_json(listing["report"])
    found["report"] = compare.compare_counts(listing, report)
    restored, folders = {}, []  # readers that extracted it whole: name -> (reader, extraction)
    manifest = None
    wanted = next(e["sha256"] for e in listing["entries"] if e["path"] == "manifest.json")
    unzipped = readers.unzip(package_path)
    for i, reader in enumerate(readers.readers()):
        folder = os.path.join(work, "%s-x%d" % (os.path.basename(package_path), i))
        extraction = readers.extract(reader, package_path, folder, unzipped)
        if not reader.lists:
            folders.append((folder, extraction.tree))
        found[reader.name] = compare.compare_tree(reader, extraction, listing)
        if not reader.lists and not extraction.unsafe:
            restored[reader.name] = (reader, extraction)
        kept = extraction.tree.get(b"manifest.json")
        if manifest is None and kept and kept.kind == "file" and kept.sha256 == wanted:
            with open(os.path.join(folder, "manifest.json"), "rb") as data:
                manifest = data.read()
    found["owners"] = compare.compare_owners({n: e for n, (r, e) in restored.items() if r.keeps_owners}, listing)
    found["times"] = compare.compare_times({n: e for n, (_, e) in restored.items()}, listing)
    if manifest is not None:
        found["json"] = compare.compare_manifest(manifest, report)
    for folder, tree in folders:
        readers.remove(folder, tree)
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
        self.by_kind = {"clean": 0, "variation": 0, "attack": 0, "mutation": 0}
        self.attacks = {}        # attack -> [tried, accepted, differing]
        self.mutations = mutation_tally.MutationTally()
        self.failures = []       # what fails the run
        self.known = 0           # differences on attacks while they are still accepted
        self.known_mutations = 0  # differences on mutated packages under --mutations-known
        self.blind = []          # accepted catalogue attacks without a difference

    def rerun(self, package):
        if package.kind == "attack":
            return "--attack %r" % package.description
        if package.kind == "mutation":
            return "--seed %d --mutation %s" % (self.args.seed, package.ident.split("-")[1])
        return "--seed %d --only %s" % (self.args.seed, package.ident.split("-")[1])

    def known_difference(self, package, differences):
        """Whether a difference is a known one that does not fail the run:
        on an attack the tool still accepts (--no-attacks-refused), or on a
        mutated package (--mutations-known); never a fault of the tool's
        binary, the listing or the harness."""
        if {"tool", "harness", "listing"} & differences.keys():
            return False
        if package.kind in ("attack", "variation"):
            return not self.args.attacks_refused
        return package.kind == "mutation" and self.args.mutations_known

    def record(self, package, accepted, differences):
        self.tried += 1
        self.accepted += accepted
        first = True  # the first difference of its attack or mutation form
        if package.kind == "mutation":
            first = self.mutations.record(package, accepted, differences)
        elif package.kind != "clean":
            counts = self.attacks.setdefault(package.description, [0, 0, 0])
            counts[0] += 1
            counts[1] += accepted
            counts[2] += bool(differences)
            first = counts[2] == 1
        if not differences:
            if package.kind == "attack" and accepted:
                self.blind.append(package.description)
            return
        self.by_kind[package.kind] += 1
        found = ["  %s: %s" % (reader, line) for reader, lines in differences.items() for line in lines]
        found = [line if len(line) <= WIDEST else line[:WIDEST - 3] + "..." for line in found]
        fails = not self.known_difference(package, differences)
        if not fails:
            if package.kind == "mutation":
                self.known_mutations += 1
            else:
                self.known += 1
            if not first and not (self.args.only or self.args.mutation):
                return  # the first of each attack's or form's known differences is shown
        lines = ["%s %s (%s): %s" % ("DIFFERENCE" if fails else "known difference", package.ident,
                                      package.description, self.rerun(package))]
        # A failure in full; a known difference in brief.
        lines += found if fails or len(found) <= KNOWN_LINES else found[:KNOWN_LINES] + ["  ..."]
        print("\n".join(lines), flush=True)
        if fails:
            self.failures.append(package.ident)

    def summary(self, seconds):
        share = 100.0 * self.accepted / max(self.tried, 1)
        print("differential: seed %d, %d packages tried (%d more not packed), %d accepted (%.0f%%), "
              "differences on %d clean, %d varied, %d catalogue and %d mutated packages, %.0f s" % (
                  self.args.seed, self.tried, self.unpacked, self.accepted, share, self.by_kind["clean"],
                  self.by_kind["variation"], self.by_kind["attack"], self.by_kind["mutation"], seconds))
        if self.attacks:
            print("%-58s %6s %9s %10s" % ("attack (catalogue and variations)", "tried", "accepted", "differing"))
            for name, (tried, accepted, differing) in sorted(self.attacks.items()):
                print("%-58s %6d %9d %10d" % (name, tried, accepted, differing))
        if self.mutations.families:
            self.mutations.summary(self.rerun, self.args.forms, WIDEST)
        if self.known:
            print("differential: %d packages with known differences: attacks the tool still accepts "
                  "(without --no-attacks-refused they fail)" % self.known)
        if self.known_mutations:
            print("differential: %d mutated packages with known differences: forms the tool still accepts "
                  "(without --mutations-known they fail)" % self.known_mutations)
        for name in self.blind:
            print("BLIND: the tool accepts the attack %r and no reader differs" % name)
            if not self.args.attacks_refused:
                self.failures.append(name)
        if self.failures:
            print("differential: FAILED on %d packages" % len(self.failures))


SETTINGS = None  # the run's arguments and work folder, in each worker


def set_up_worker(args, work):
    global SETTINGS
    SETTINGS = (args, work)


def check_chunk(plans):
    """A worker's part: builds a chunk of packages, lists them with one run
    of the listing program, extracts the accepted ones with every reader
    and keeps (--keep) those that differ. Returns for each package what
    the tally needs: the package (without its data), whether the tool
    accepts it and the differences by reader."""
    args, work = SETTINGS
    sources = {"attack": lambda plan: catalogued(*plan[1:]),
               "generated": lambda plan: generated(args.seed, plan[1], work),
               "mutation": lambda plan: mutated(args.seed, plan[1], work)}
    built = [sources[plan[0]](plan) for plan in plans]
    packages = [p for p in built if p.data is not None]
    for package in packages:
        package.path = os.path.join(work, "%s.nvpk" % package.ident)
        with open(package.path, "wb") as out:
            out.write(package.data)
        package.data = None
    listings = list_packages(args.listing, packages) if packages else {}
    outcomes = []
    for package in packages:
        listing = listings[package.path]
        differences = evaluate(package.path, listing, work) if listing["accepted"] else {}
        if listing["accepted"] and args.repack and "listing_error" not in listing:
            differences.update(repacked.differences(args.repack, package.path, listing, work, compare_readers))
        if "died" in listing:
            differences["listing"] = ["differential_listing died on it: " + listing["died"]]
        if package.kind == "attack":
            status = tool_status(args.tool, package.path)
            if status != (0 if listing["accepted"] else 1):
                differences["tool"] = ["norva-store exits %d, the library %s" % (
                    status, "accepts" if listing["accepted"] else "refuses")]
            elif args.attacks_refused and status == 0:
                differences["tool"] = ["norva-store accepts the attack"]
        if differences and args.keep:
            shutil.copy(package.path, os.path.join(args.keep, os.path.basename(package.path)))
        os.remove(package.path)
        outcomes.append((package, listing["accepted"], differences))
    return len(built) - len(packages), outcomes


def run(args, work):
    started = time.monotonic()
    tally = Tally(args)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    chosen = args.only or args.attack or args.mutation
    attacked = catalogue(args.attack) if args.attack or not (args.no_catalogue or chosen) else []
    numbers = [("generated", n) for n in args.only or ([] if chosen else range(args.packages))]
    mutations = [("mutation", n) for n in args.mutation or ([] if chosen else range(args.mutations))]
    # Each source in chunks of its own, so that a chunk holds whole groups
    # that share a packing.
    chunks = [plans[start:start + CHUNK] for plans in (attacked, numbers, mutations)
              for start in range(0, len(plans), CHUNK)]
    # Each worker takes the next chunk when it is done: no core waits for
    # another between chunks.
    with multiprocessing.Pool(args.jobs, initializer=set_up_worker, initargs=(args, work)) as pool:
        for unpacked, outcomes in pool.imap_unordered(check_chunk, chunks):
            tally.unpacked += unpacked
            for package, accepted, differences in outcomes:
                tally.record(package, accepted, differences)
    tally.summary(time.monotonic() - started)
    return 1 if tally.failures else 0


def work_folder():
    """A fresh work folder, in memory (/dev/shm) when the file system there
    keeps all a reader may restore, so that no extraction waits on a disk;
    under TMPDIR otherwise."""
    try:
        folder = tempfile.mkdtemp(prefix="nvpk-differential-", dir="/dev/shm")
    except OSError:
        return tempfile.mkdtemp(prefix="nvpk-differential-")
    if readers.keeps_everything(folder):
        return folder
    readers.remove(folder)
    return tempfile.mkdtemp(prefix="nvpk-differential-")


def main():
    args = arguments()
    if os.geteuid() != 0:
        print("differential: skipped: readers must extract as root, as CI runs them")
        return 77
    work = confine.confined_work()
    if work is None:
        work = work_folder()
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
