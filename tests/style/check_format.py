"""Holds the C and C++ code of src/, tests/ and bench/ to the checked-in .clang-format: clang-format
run over every such file with --dry-run --Werror must want to change nothing. The files are found
when the check runs, so a new file is checked too. clang-format 19 alone is used, as other
versions lay the same options out differently: without it, the check is skipped (exit 77) and
says what to install.

Usage: check_format.py ROOT CLANG_FORMAT. Prints each line that clang-format would change as
FILE:LINE:COLUMN, with the line, and what to do; exits 1 if there is one."""

import os
import re
import subprocess
import sys

VERSION = 19
SKIPPED = 77


def wrong_version(clang_format):
    """Why CLANG_FORMAT cannot judge the layout, or None when it is clang-format 19."""
    try:
        run = subprocess.run([clang_format, "--version"], capture_output=True, text=True)
        found = re.search(r"clang-format version (\d+)\.", run.stdout)
    except OSError:
        found = None
    if found and int(found.group(1)) == VERSION:
        return None
    what = f"clang-format {found.group(1)}" if found else f"no clang-format-{VERSION}"
    return (f"Skipped: the layout is clang-format {VERSION}'s, and other versions lay the same "
            f"options out differently; this host has {what}. Install clang-format-{VERSION}: "
            "./scripts/install-deps.sh test does on Debian 12 and 13.")

FOLDERS = ("src", "tests", "bench")
EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp")


def sources(root):
    found = []
    for folder in FOLDERS:
        for top, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            found += [os.path.relpath(os.path.join(top, name), root)
                      for name in sorted(files) if name.endswith(EXTENSIONS)]
    return found


def main(root, clang_format):
    why = wrong_version(clang_format)
    if why:
        print(why)
        return SKIPPED
    if not os.path.isfile(os.path.join(root, ".clang-format")):
        print(f"no .clang-format in {root}")
        return 1
    files = sources(root)
    run = subprocess.run([clang_format, "--dry-run", "--Werror", "--style=file", *files],
                         cwd=root, capture_output=True, text=True)
    print(run.stdout + run.stderr, end="")
    wrong = sorted({line.split(":", 1)[0] for line in run.stderr.splitlines()
                    if "[-Wclang-format-violations]" in line})
    print(f"{len(files)} files checked against .clang-format, {len(wrong)} to be formatted")
    if run.returncode != 0:
        print("Lay them out as .clang-format says, with "
              f"`{os.path.basename(clang_format)} -i {' '.join(wrong) or 'FILE'}`; a table laid "
              "out by hand goes between `// clang-format off: why` and `// clang-format on`.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
