"""Holds the project's shell scripts to shellcheck at its default severity, with the checked-in
.shellcheckrc: a finding is fixed, or disabled in place with its reason. The scripts are the files
that git lists in ROOT, tracked or new and not ignored, whose name ends in .sh or whose first line
runs a shell: the commands, what they source, the tests' scripts and CI's. shellcheck follows what
each sources, so a source that names no file is a finding too.

Usage: check_shell.py ROOT SHELLCHECK. Prints each finding as FILE:LINE:COLUMN: what is wrong
[SCnnnn], and what to do; exits 1 if there is one."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_lines import project_file_paths  # noqa: E402

SHEBANG = re.compile(rb"#!\s*\S*/(?:env\s+)?(?:ba|da|k)?sh(?:\s|$)")


def scripts(root):
    found = []
    for name, path in project_file_paths(root):
        with open(path, "rb") as f:
            first = f.readline()
        if name.endswith(".sh") or SHEBANG.match(first):
            found.append(name)
    return found


def main(root, shellcheck):
    if not os.path.isfile(os.path.join(root, ".shellcheckrc")):
        print(f"no .shellcheckrc in {root}")
        return 1
    files = scripts(root)
    if not files:
        print("no shell scripts to check")
        return 0
    # From the top of the tree, where the scripts' sources named from there are found.
    run = subprocess.run([shellcheck, "--format=gcc", *files], cwd=root, capture_output=True,
                         text=True)
    if run.returncode not in (0, 1):
        print(run.stdout + run.stderr, end="")
        print(f"{os.path.basename(shellcheck)} could not check the scripts "
              f"(exit status {run.returncode})")
        return 1
    findings = run.stdout.splitlines()
    print(run.stdout, end="")
    print(f"{len(files)} shell scripts checked by {os.path.basename(shellcheck)}, "
          f"{len(findings)} findings")
    if findings:
        print("Fix each, or disable it in place with its reason, on the line above it: "
              "`# shellcheck disable=SC2016 # the inner shell expands it`. A file that is only "
              "sourced names its shell on its first line: `# shellcheck shell=bash`.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
