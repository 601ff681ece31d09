"""Checks the README's figures of the latest release against the sources: its version is the one
in CMakeLists.txt's project() and that of the latest dated CHANGELOG entry, and its
"For X.Y.Z, `vitreon.exe` is N bytes with the SHA-256 H, unsigned." is what the release build of
X.Y.Z gives.

The release of X.Y.Z is the commit that first set project(Vitreon VERSION X.Y.Z ...), or this
tree when no commit has set it yet (the release being made) or it is no git checkout. While the
files the exe is built from (src/, cmake/, CMakeLists.txt, CMakePresets.json) are as they were in
that commit, the exe
under test is that release's exe; once a later commit has changed them, that commit is built
again in a clone of its own, as release.sh would build it, and its exe is compared. So a commit
after a release never has to change the README's line, and the line is checked all the same.

    release_figures.py SOURCE_DIR VITREON_EXE"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from release_line import given, readme_line  # noqa: E402

EXE_INPUTS = ["src", "cmake", "CMakeLists.txt", "CMakePresets.json"]
PROJECT_VERSION = re.compile(r"^project\(Vitreon VERSION ([0-9][0-9.]*)[ )]", re.M)
DATED_ENTRY = re.compile(r"^## \[([0-9][0-9.]*)\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$", re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def git(source, *args):
    return subprocess.run(["git", "-C", source, *args], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def release_commit(source, version):
    """The commit that first set the version, or None when none has or the sources are no git
    checkout (then they are taken for the release's own)."""
    try:
        commits = git(source, "log", "--format=%H", "--reverse",
                      f"-Sproject(Vitreon VERSION {version} ", "--", "CMakeLists.txt").split()
    except (OSError, subprocess.CalledProcessError):
        return None
    return commits[0] if commits else None


def exe_inputs_changed_since(source, commit):
    changed = subprocess.run(["git", "-C", source, "diff", "--quiet", commit, "--", *EXE_INPUTS],
                             check=False).returncode != 0
    return changed or bool(git(source, "ls-files", "--others", "--exclude-standard", "--",
                               *EXE_INPUTS))


def build_commit(source, commit, folder):
    """Builds vitreon.exe of commit in a clone in folder, with the release's preset."""
    clone = os.path.join(folder, "release")
    subprocess.run(["git", "clone", "-q", "--shared", "--no-checkout", source, clone], check=True)
    subprocess.run(["git", "-C", clone, "checkout", "-q", commit], check=True)
    quiet = {"stdout": subprocess.DEVNULL, "check": True}
    subprocess.run(["cmake", "--preset", "mingw", "-S", clone, "-DBUILD_TESTING=OFF"], **quiet)
    subprocess.run(["cmake", "--build", os.path.join(clone, "build", "mingw"), "--target",
                    "vitreon", "--parallel", str(os.cpu_count() or 1)], **quiet)
    return os.path.join(clone, "build", "mingw", "vitreon.exe")


def faults(source, exe):
    readme = read(os.path.join(source, "README.md"))
    lines = given(readme)
    if len(lines) != 1:
        return [f"README.md gives {len(lines)} lines 'For X.Y.Z, `vitreon.exe` is N bytes with "
                "the SHA-256 ..., unsigned.', not one"]
    version, size, digest = lines[0]
    found = []
    project = PROJECT_VERSION.search(read(os.path.join(source, "CMakeLists.txt"))).group(1)
    if version != project:
        found.append(f"README.md gives the figures of {version}; CMakeLists.txt's version is "
                     f"{project}")
    entries = DATED_ENTRY.findall(read(os.path.join(source, "CHANGELOG.md")))
    if not entries or entries[0] != version:
        found.append(f"README.md gives the figures of {version}; the latest dated entry of "
                     f"CHANGELOG.md is {entries[0] if entries else 'none'}")

    commit = release_commit(source, version)
    with tempfile.TemporaryDirectory() as folder:
        if commit and exe_inputs_changed_since(source, commit):
            print(f"The exe's sources changed since {version}'s commit {commit[:12]}: "
                  "building that commit.")
            exe = build_commit(source, commit, folder)
            made_by = f"the build of {commit[:12]}"
        else:
            made_by = f"the exe under test ({exe})"
        with open(exe, "rb") as f:
            data = f.read()
    actual = hashlib.sha256(data).hexdigest()
    if (size, digest) != (len(data), actual):
        found.append(f"README.md says {version}'s vitreon.exe is {size:,} bytes with the SHA-256 "
                     f"{digest}; {made_by} is {len(data):,} bytes with {actual}. The line:\n"
                     + readme_line(version, data))
    return found


def main():
    source, exe = sys.argv[1:3]
    found = faults(source, exe)
    for fault in found:
        print(fault)
    if not found:
        print("README.md's version and exe figures are those of the release build.")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
