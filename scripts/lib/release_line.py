"""The README's line for a release, "For X.Y.Z, `vitreon.exe` is N bytes with the SHA-256 H,
unsigned.", as release.sh prints it and the tests read it.

    release_line.py README VITREON_EXE VERSION

prints the line for that exe and exits 0 when the README gives exactly it, and 1 when not."""

import hashlib
import re
import sys

# Any spacing and line breaks between the words, as a wrapped paragraph has them.
README_LINE = re.compile(r"For\s+([0-9][0-9.]*),\s+`vitreon\.exe`\s+is\s+([0-9,]+)\s+bytes\s+"
                         r"with\s+the\s+SHA-256\s+`([0-9a-f]{64})`,\s+unsigned\.")


def readme_line(version, exe_bytes):
    """The line for an exe of these bytes, wrapped as the README keeps it."""
    digest = hashlib.sha256(exe_bytes).hexdigest()
    return (f"For {version}, `vitreon.exe` is {len(exe_bytes):,} bytes with the SHA-256\n"
            f"`{digest}`, unsigned.")


def given(text):
    """(version, size, SHA-256) of each such line in text."""
    return [(m.group(1), int(m.group(2).replace(",", "")), m.group(3))
            for m in README_LINE.finditer(text)]


def main():
    readme, exe, version = sys.argv[1:4]
    with open(exe, "rb") as f:
        exe_bytes = f.read()
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    wanted = (version, len(exe_bytes), hashlib.sha256(exe_bytes).hexdigest())
    print(readme_line(version, exe_bytes))
    return 0 if given(text) == [wanted] else 1


if __name__ == "__main__":
    sys.exit(main())
