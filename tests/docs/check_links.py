"""Every relative link of the documentation leads somewhere: README.md and
docs/*.md, each link or image to a file or directory of the source tree,
and a link with a fragment to a heading of its target, named as GitHub
names a heading's anchor. Links inside code are not links.
    check_links.py <source dir>"""

import pathlib
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"(`+).*?\1")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def prose_lines(path):
    """(number, line) of the lines outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation other than
    '-' and '_' dropped, each space a '-'."""
    text = re.sub(r"`|\*\*|\[([^\]]*)\]\([^)]*\)", r"\1", heading).lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    """The anchors of a Markdown file's headings; a repeated one gets -1, -2..."""
    seen, result = {}, set()
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if not match:
            continue
        name = anchor(match.group(1))
        count = seen.get(name, 0)
        seen[name] = count + 1
        result.add(name if count == 0 else f"{name}-{count}")
    return result


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    documents = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    failures, count = [], 0
    for document in documents:
        for number, line in prose_lines(document):
            for target in LINK.findall(CODE_SPAN.sub("", line)):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue  # an address with a scheme: not ours to check
                count += 1
                where = f"{document.relative_to(root)}:{number}: {target}"
                file, _, fragment = target.partition("#")
                resolved = (document.parent / file).resolve() if file else document
                if not resolved.exists():
                    failures.append(f"{where}: no such file")
                elif root not in (resolved, *resolved.parents):
                    failures.append(f"{where}: outside the source tree")
                elif fragment and (resolved.suffix != ".md" or fragment not in anchors(resolved)):
                    failures.append(f"{where}: no heading with that anchor")
    for failure in failures:
        print(failure)
    if count == 0:
        print("no relative links found: the documents moved?")
        return 1
    print(f"{count} relative links, {len(failures)} broken")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
