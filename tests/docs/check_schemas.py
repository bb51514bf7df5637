#!/usr/bin/env python3
"""Holds the JSON Schemas under schemas/ to the tool.

    check_schemas.py <norva-store> <examples dir> <schemas dir> <docs/authors.md>

- Both schemas are valid draft 2020-12 schemas.
- Every example manifest is accepted by the manifest schema, except where its
  package fails on a manifest rule that a schema can express (read from the
  committed <name>.expected); every example report fits the report schema.
- A table of small manifests, each packed with a good rootfs and inspected:
  the schema rejects what the tool rejects, and the report of every package
  the tool accepts fits the report schema. Two rows pin where the schema is
  documented as stricter than the tool.
- The authors' guide's example manifest: the tool accepts it in a package
  that holds its entrypoint, reports it unchanged, and the schema accepts
  it; its table of fields names fields of the schema, and says "required"
  of exactly those the schema requires (manifest/guide_test.cpp holds the
  same table to the decoder).
"""

import copy
import importlib.util
import re
import io
import json
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

try:
    import jsonschema
    from jsonschema import Draft202012Validator
except ImportError as e:  # jsonschema before 4.0
    sys.exit(f"python3 jsonschema with draft 2020-12 support is required: {e}")

tool, examples, schemas, guide = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), Path(sys.argv[4])
failures = []


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


manifest_schema = load(schemas / "manifest.schema.json")
report_schema = load(schemas / "report.schema.json")
for schema in (manifest_schema, report_schema):
    Draft202012Validator.check_schema(schema)


# Each schema is complete on its own: the report carries the manifest schema
# under $defs with the same $id, so stock validators need no base URI, no
# registry and no network.
for schema, name in ((manifest_schema, "manifest"), (report_schema, "report")):
    if not schema.get("$id", "").startswith("https://") or "/v1/" not in schema["$id"]:
        failures.append(f"{name}.schema.json: $id {schema.get('$id')!r} is not an absolute, versioned URI")
if report_schema.get("$defs", {}).get("manifest") != manifest_schema:
    failures.append("report.schema.json: $defs.manifest is not manifest.schema.json as it stands")
if report_schema["properties"]["manifest"].get("$ref") != manifest_schema.get("$id"):
    failures.append("report.schema.json: the manifest is not checked against the bundled schema's $id")

manifests = Draft202012Validator(manifest_schema)
reports = Draft202012Validator(report_schema)


def errors(v, document):
    return [e.message for e in v.iter_errors(document)]


# Messages of manifest rules that a schema expresses too; an entrypoint that
# is missing from the package, like every entry rule, is beyond it.
SCHEMA_EXPRESSIBLE = (
    "inspect: decode manifest: ",
    "inspect: unsupported format ",
    "inspect: manifest app_id, name, version and arch are required",
    "inspect: unsupported arch ",
    "inspect: entrypoint must begin with an absolute /app/ path",
    "inspect: runtime.profile and sandbox.profile are required",
)

for path in sorted(examples.rglob("manifest.json")):
    expected = path.parent.with_suffix(".expected")
    rejects = expected.is_file() and expected.read_text(encoding="utf-8").startswith(SCHEMA_EXPRESSIBLE)
    found = errors(manifests, load(path))
    if rejects and not found:
        failures.append(f"{path}: the tool rejects it ({expected.name}) but the schema accepts it")
    if found and not rejects:
        failures.append(f"{path}: the schema rejects it: {found}")

for path in sorted(examples.rglob("*.report.json")):
    for message in errors(reports, load(path)):
        failures.append(f"{path}: {message}")
    # The command line and the one-call API, as a user would run them.
    try:
        jsonschema.validate(load(path), report_schema)
    except jsonschema.ValidationError as e:
        failures.append(f"{path}: jsonschema.validate: {e.message}")
    if importlib.util.find_spec("jsonschema.cli") is not None:
        cli = subprocess.run([sys.executable, "-m", "jsonschema", "-i", str(path), str(schemas / "report.schema.json")],
                             capture_output=True, text=True)
        if cli.returncode != 0:
            failures.append(f"python3 -m jsonschema -i {path.name} report.schema.json: {cli.stdout}{cli.stderr}")


def pack(manifest, directory, program="/app/bin/run"):
    """A package holding the manifest and the program, under rootfs/."""
    path = Path(directory) / "case.nvpk"
    with tarfile.open(path, "w:gz", format=tarfile.USTAR_FORMAT) as tar:

        def add(name, data=None, mode=0o755):
            info = tarfile.TarInfo(name)
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))

        add("manifest.json", json.dumps(manifest).encode(), 0o644)
        parts = ("rootfs" + program).split("/")
        for depth in range(1, len(parts)):
            add("/".join(parts[:depth]) + "/")
        add("rootfs" + program, b"#!/bin/sh\n")
    return path


def inspect(manifest, program="/app/bin/run"):
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run([tool, "inspect", pack(manifest, directory, program)], capture_output=True)
    return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8")


GOOD = {
    "format": "norvane.app/v1",
    "app_id": "com.example.run",
    "name": "Run <&>",
    "version": "1.0.0",
    "arch": "arm64",
    "entrypoint": ["/app/bin/run", ""],
    "runtime": {"profile": "norvane-base/1"},
    "sandbox": {"profile": "default"},
    "permissions": [
        {"name": "network", "constraints": {"Hosts": ["a.example"], "nested": {"any key": [1.5, None, {}]}}},
        {"name": "", "constraints": {}},
    ],
}


def changed(edit):
    manifest = copy.deepcopy(GOOD)
    edit(manifest)
    return manifest


def without(key):
    return lambda m: m.pop(key)


def setting(key, value):
    return lambda m: m.__setitem__(key, value)


def renaming(old, new):
    return lambda m: m.__setitem__(new, m.pop(old))


# (case, manifest, how the tool's line begins)
REJECTED = [
    ("wrong format", changed(setting("format", "norvane.app/v2")), "inspect: unsupported format "),
    ("format in other case", changed(setting("format", "Norvane.app/v1")), "inspect: unsupported format "),
    ("missing format", changed(without("format")), "inspect: unsupported format "),
    ("empty app_id", changed(setting("app_id", "")), "inspect: manifest app_id, name, version and arch are required"),
    ("missing version", changed(without("version")), "inspect: manifest app_id, name, version and arch are required"),
    ("bad arch", changed(setting("arch", "x86_64")), "inspect: unsupported arch "),
    ("arch in capitals", changed(setting("arch", "AMD64")), "inspect: unsupported arch "),
    ("relative entrypoint", changed(setting("entrypoint", ["app/bin/run"])), "inspect: entrypoint must begin"),
    ("entrypoint /app", changed(setting("entrypoint", ["/app"])), "inspect: entrypoint must begin"),
    ("empty entrypoint", changed(setting("entrypoint", [])), "inspect: entrypoint must begin"),
    ("entrypoint a string", changed(setting("entrypoint", "/app/bin/run")), "inspect: decode manifest: "),
    ("unknown key", changed(setting("description", "x")), "inspect: decode manifest: "),
    ("misspelt key", changed(renaming("app_id", "appid")), "inspect: decode manifest: "),
    ("unknown key in runtime", changed(setting("runtime", {"profile": "p", "version": "1"})), "inspect: decode manifest: "),
    ("unknown key in permission", changed(setting("permissions", [{"name": "n", "scope": "s"}])), "inspect: decode manifest: "),
    ("constraints a list", changed(setting("permissions", [{"name": "n", "constraints": []}])), "inspect: decode manifest: "),
    ("missing profile", changed(setting("sandbox", {})), "inspect: runtime.profile and sandbox.profile are required"),
    ("missing runtime", changed(without("runtime")), "inspect: runtime.profile and sandbox.profile are required"),
]

# Accepted by the tool; the second pair is where the schema is stricter.
ACCEPTED = [
    ("full manifest", GOOD, True),
    ("no permissions", changed(without("permissions")), True),
    ("key in capitals", changed(renaming("format", "FORMAT")), False),
    ("null permissions", changed(setting("permissions", None)), False),
]

for case, manifest, message in REJECTED:
    status, out, err = inspect(manifest)
    if status != 1 or out or not err.startswith(message):
        failures.append(f"{case}: the tool gives status {status}, {err!r}; want 1, {message!r}...")
    if not errors(manifests, manifest):
        failures.append(f"{case}: the schema accepts what the tool rejects")

for case, manifest, schema_accepts in ACCEPTED:
    status, out, err = inspect(manifest)
    if status != 0:
        failures.append(f"{case}: the tool gives status {status}, {err!r}; want 0")
        continue
    for message in errors(reports, json.loads(out)):
        failures.append(f"{case}: the report does not fit the report schema: {message}")
    if (not errors(manifests, manifest)) != schema_accepts:
        failures.append(f"{case}: the schema should {'accept' if schema_accepts else 'reject'} it")

# The report schema applies the bundled manifest schema down to its own
# $defs, which a reference resolved against the wrong base would miss.
_, out, _ = inspect(GOOD)
for case, key, value in (("empty name", "name", ""), ("runtime without profile", "runtime", {}),
                         ("permission without name", "permissions", [{"constraints": {"a": 1}}])):
    report = json.loads(out)
    report["manifest"][key] = value
    if not errors(reports, report):
        failures.append(f"report with {case}: the report schema accepts it")


def guide_section(text, heading):
    """The lines of the section under heading, to the next heading."""
    lines = text.splitlines()
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("#")), len(lines))
    return lines[start:end]


def resolved(node):
    return manifest_schema["$defs"][node["$ref"].rsplit("/", 1)[1]] if "$ref" in node else node


def schema_field(path):
    """The schema of a field of the table (format, runtime.profile,
    permissions[].name) and whether its object requires it; None when the
    schema has no such field."""
    node, required = manifest_schema, False
    for part in path.split("."):
        name = part.removesuffix("[]")
        if name not in node.get("properties", {}):
            return None, False
        required = name in node.get("required", [])
        node = resolved(node["properties"][name])
        if part.endswith("[]"):
            node = resolved(node["items"])
    return node, required


guide_text = guide.read_text(encoding="utf-8")
section = guide_section(guide_text, "## Writing the manifest")
example = "\n".join(section[section.index("```json") + 1:section.index("```", section.index("```json"))])
example_manifest = json.loads(example)
program = example_manifest["entrypoint"][0]
status, out, err = inspect(example_manifest, program)
if status != 0:
    failures.append(f"the guide's example manifest: the tool gives status {status}, {err!r}")
elif json.loads(out)["manifest"] != example_manifest:
    failures.append(f"the guide's example manifest: reported as {json.loads(out)['manifest']}")
for message in errors(manifests, example_manifest):
    failures.append(f"the guide's example manifest: the schema refuses it: {message}")
rows = [re.match(r"\| `([^`]+)` \| ([^|]+) \|", line) for line in guide_section(guide_text, "### Its fields")]
rows = [row for row in rows if row]
if not rows:
    failures.append("no table of fields under '### Its fields' in the authors' guide")
for row in rows:
    node, required = schema_field(row.group(1))
    if node is None:
        failures.append(f"the guide's field {row.group(1)}: the schema has no such field")
    elif ("required" in row.group(2)) != required:
        failures.append(f"the guide's field {row.group(1)}: the guide says {row.group(2).strip()!r}, "
                        f"the schema {'requires' if required else 'does not require'} it")

print("\n".join(failures))
sys.exit(1 if failures else 0)
