"""Holds the project's text files to the rules of its .editorconfig, the one place they are set:
charset, end_of_line, insert_final_newline, trim_trailing_whitespace, indent_style and
max_line_length. indent_size is for editors alone; clang-format holds the C and C++ code to its
own (style.format).

A line longer than max_line_length passes when it cannot be broken: a line that is mostly a URL,
and in Markdown a table row or a line of a fenced code block. Every other line counts its
characters, not its bytes.

The files are those git lists in ROOT, tracked or new and not ignored, that exist and hold no NUL
byte: images and other binaries are no text to check.

Usage: check_lines.py ROOT. Prints each fault as FILE:LINE: what is wrong and what to do, and
exits 1 if there is one."""

import os
import re
import subprocess
import sys

URL = re.compile(r"<?[a-z][a-z0-9+.-]*://[^\s>)]+>?\)?")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
TABLE_ROW = re.compile(r"^\s*\|")
SECTION = re.compile(r"^\s*\[(.*)\]\s*$")
PROPERTY = re.compile(r"^\s*([A-Za-z_]+)\s*=\s*(.*?)\s*$")


def glob_pattern(glob):
    """The regular expression of an .editorconfig section's glob, matched against a path relative
    to the file: *, **, ?, [...] and {a,b}. A glob without a slash matches a file in any
    folder."""
    out = []
    i = 0
    while i < len(glob):
        c = glob[i]
        if glob.startswith("**", i):
            out.append(".*")
            i += 2
            continue
        if c == "*":
            out.append("[^/]*")
        elif c == "?":
            out.append("[^/]")
        elif c == "[":
            end = glob.index("]", i)
            out.append("[" + glob[i + 1:end].replace("!", "^", 1) + "]")
            i = end
        elif c == "{":
            end = glob.index("}", i)
            out.append("(?:" + "|".join(re.escape(a) for a in glob[i + 1:end].split(",")) + ")")
            i = end
        else:
            out.append(re.escape(c))
        i += 1
    body = "".join(out)
    if "/" not in glob:
        return re.compile(r"(?:.*/)?" + body + r"\Z")
    return re.compile(body.lstrip("/") + r"\Z")


def read_editorconfig(text):
    """[(pattern, {property: value})] of the sections, in their order: a later one overrides."""
    sections = []
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith(("#", ";")):
            continue
        section = SECTION.match(line)
        if section:
            sections.append((glob_pattern(section.group(1)), {}))
            continue
        prop = PROPERTY.match(line)
        if prop and sections:
            sections[-1][1][prop.group(1).lower()] = prop.group(2).lower()
    return sections


def properties(sections, relative_path):
    found = {}
    for pattern, props in sections:
        if pattern.match(relative_path):
            found.update(props)
    return {key: value for key, value in found.items() if value != "unset"}


def long_line_allowed(line, in_code_block, markdown):
    """Whether a line over the limit is one that cannot be broken."""
    if markdown and (in_code_block or TABLE_ROW.match(line)):
        return True
    urls = sum(len(match.group(0)) for match in URL.finditer(line))
    return urls * 2 > len(line.strip())


def faults(name, data, props):
    """(line number or None, what is wrong and what to do) for each fault of one file."""
    found = []
    if props.get("charset") == "utf-8":
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as error:
            line = data[:error.start].count(b"\n") + 1
            return [(line, "not UTF-8: save the file as UTF-8")]
    else:
        text = data.decode("utf-8", errors="replace")
    limit = int(props["max_line_length"]) if props.get("max_line_length", "off") != "off" else None
    markdown = name.endswith(".md")
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        if line.endswith("\r"):
            line = line[:-1]
            if props.get("end_of_line") == "lf":
                found.append((number, "ends in CR LF: end it with LF alone"))
        if props.get("trim_trailing_whitespace") == "true" and line != line.rstrip():
            found.append((number, "trailing whitespace: remove it"))
        indent = line[:len(line) - len(line.lstrip())]
        if props.get("indent_style") == "space" and "\t" in indent:
            found.append((number, "a tab in the indentation: indent with spaces"))
        in_code_block = fence is not None
        opening = FENCE.match(line) if markdown else None
        if opening and fence is None:
            fence = opening.group(1)
        elif opening and opening.group(1) == fence:
            fence = None
        if limit and len(line) > limit and not long_line_allowed(line, in_code_block or opening,
                                                                 markdown):
            found.append((number, f"{len(line)} columns, over the {limit} that .editorconfig "
                                  f"allows: break the line"))
    if text and not text.endswith("\n") and props.get("insert_final_newline") == "true":
        found.append((text.count("\n") + 1, "no newline at the end: end the file with one"))
    return found


def project_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode("utf-8")
    return sorted({name for name in listed.split("\0") if name})


def project_file_paths(root):
    """The project's files that are files of their own, not links: (name, path) each."""
    for name in project_files(root):
        path = os.path.join(root, name)
        if os.path.isfile(path) and not os.path.islink(path):
            yield name, path


def main(root):
    editorconfig = os.path.join(root, ".editorconfig")
    if not os.path.isfile(editorconfig):
        print(f"no .editorconfig in {root}")
        return 1
    with open(editorconfig, encoding="utf-8") as f:
        sections = read_editorconfig(f.read())
    checked = 0
    failures = 0
    for name, path in project_file_paths(root):
        with open(path, "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue
        checked += 1
        for number, what in faults(name, data, properties(sections, name)):
            print(f"{name}:{number}: {what}")
            failures += 1
    print(f"{checked} files checked against .editorconfig, {failures} faults")
    if failures:
        print("Only a line that is mostly a URL, and in Markdown a table row or a line of a code "
              "block, may be longer than max_line_length; break any other.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
