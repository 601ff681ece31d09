"""Checks that every relative link and every image in the project's Markdown documents points at
a file that exists, and that every anchor names a heading of the file it points into. Web links
and mail addresses are not followed: the check needs no network. Text in code spans and fenced
code blocks is not Markdown, so links there are not links.

Usage: check_links.py ROOT. It checks README.md, CHANGELOG.md and CONTRIBUTING.md (each when
there is one) and docs/*.md under ROOT, prints each broken link with its file and line, and exits
1 if there is one."""

import os
import re
import sys
from urllib.parse import unquote

# The "](target)" that ends [text](target) and ![alt](target), with an optional title after the
# target. Matching only the end finds an image inside a link's text as well as the link.
INLINE_LINK = re.compile(r"\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target, on a line of its own.
REFERENCE_DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
# <img src="..."> and <a href="...">, which Markdown passes through.
HTML_LINK = re.compile(r"<(?:img|a)\b[^>]*\b(?:src|href)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text, keep_code_spans=False):
    """(line number, line) for each line outside fenced code, with code spans blanked out unless
    they are wanted (a heading's anchor is made from its code spans' text too)."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif match.group(1) == fence:
                fence = None
            continue
        if fence is None and keep_code_spans:
            yield number, line
        elif fence is None:
            yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def slug(heading, seen):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces made hyphens,
    and -1, -2, ... after repeats."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"[^\w\- ]", "", text.lower())
    text = text.replace(" ", "-")
    count = seen.get(text, 0)
    seen[text] = count + 1
    return text if count == 0 else f"{text}-{count}"


def anchors(path):
    seen = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return {slug(match.group(2), seen)
            for _, line in prose_lines(text, keep_code_spans=True)
            for match in [HEADING.match(line)] if match}


def targets(line):
    for pattern in (INLINE_LINK, HTML_LINK, REFERENCE_DEFINITION):
        for match in pattern.finditer(line):
            yield match.group(1)


def broken_links(path):
    """(line number, target, reason) for each link of the Markdown file at path that leads
    nowhere."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    folder = os.path.dirname(path)
    found = []
    for number, line in prose_lines(text):
        for target in targets(line):
            if not target or EXTERNAL.match(target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = (os.path.normpath(os.path.join(folder, unquote(file_part))) if file_part
                      else path)
            if not os.path.exists(linked):
                found.append((number, target, "no such file"))
            elif anchor and linked.endswith(".md") and os.path.isfile(linked) \
                    and unquote(anchor).lower() not in anchors(linked):
                found.append((number, target, "no such heading"))
    return found


def documents(root):
    paths = [os.path.join(root, name) for name in ("README.md", "CHANGELOG.md", "CONTRIBUTING.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        paths += sorted(os.path.join(docs, name) for name in os.listdir(docs)
                        if name.endswith(".md"))
    return [path for path in paths if os.path.isfile(path)]


def main(root):
    paths = documents(root)
    if not any(os.path.basename(path) == "README.md" for path in paths):
        print(f"no README.md in {root}", file=sys.stderr)
        return 1
    failures = 0
    for path in paths:
        for number, target, reason in broken_links(path):
            print(f"{os.path.relpath(path, root)}:{number}: {target}: {reason}")
            failures += 1
    print(f"{len(paths)} documents checked, {failures} broken links")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
