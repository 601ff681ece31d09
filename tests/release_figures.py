"""Checks the README's figures of the latest release against the sources: its version is the one
in CMakeLists.txt's project() and that of the latest dated CHANGELOG entry, and its
"For X.Y.Z, `vitreon.exe` is N bytes with the SHA-256 H, unsigned." is what the release build of
X.Y.Z gives.

The release of X.Y.Z is its release commit, as scripts/lib/release_version.py finds it (the commit
its tag vX.Y.Z names, else the one that set project(Vitreon VERSION X.Y.Z ...)), or this tree
when no commit has set it yet (the release being made). It is built as release.sh builds it, in
the root of the release's toolchain (scripts/toolchain-root.sh), never with the host's compilers,
whose exe differs on another Debian release; a commit's exe is kept in build/release-figures,
under the commit and a digest of the root's packages, so that a later run need not build it
again. So a commit after a release never has to change the README's line, and the line is
checked all the same, on any host. Where the history cannot show the release commit (a shallow
clone, a tree without a .git of its own) or this user cannot enter the toolchain's root, the
version alone is checked, and the test ends as skipped, saying why.

    release_figures.py SOURCE_DIR"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
from release_line import given, readme_line  # noqa: E402
from release_version import history_fault, release_commit  # noqa: E402

PROJECT_VERSION = re.compile(r"^project\(Vitreon VERSION ([0-9][0-9.]*)[ )]", re.M)
DATED_ENTRY = re.compile(r"^## \[([0-9][0-9.]*)\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$", re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def toolchain(source, *args, **kwargs):
    return subprocess.run([os.path.join(source, "scripts", "toolchain-root.sh"), *args],
                          check=True, **kwargs)


# ctest's SKIP_RETURN_CODE for the release tests.
SKIPPED = 77


def why_no_toolchain(source):
    """Why this user cannot make or enter the root of the release's toolchain, or None."""
    root = os.path.join(source, "build", "toolchain", "root", ".vitreon-stamp")
    needs = "" if os.path.exists(root) else "root"
    check = f'source "{source}/scripts/lib/userns.sh" && userns_check {needs}'
    result = subprocess.run(["bash", "-c", check], stdout=subprocess.PIPE, text=True, check=False)
    return result.stdout.strip() if result.returncode != 0 else None


def release_exe(source, commit):
    """The release build's vitreon.exe of commit, or of the tree itself when commit is None."""
    toolchain(source)
    packages = toolchain(source, "packages", stdout=subprocess.PIPE).stdout
    quiet = {"stdout": subprocess.DEVNULL}
    if commit is None:
        folder = tempfile.mkdtemp(prefix="vitreon-figures-")
        try:
            toolchain(source, "build", source, folder, **quiet)
            with open(os.path.join(folder, "vitreon.exe"), "rb") as f:
                return f.read(), "the release build of this tree"
        finally:
            shutil.rmtree(folder)
    kept = os.path.join(source, "build", "release-figures",
                        f"{commit}-{hashlib.sha256(packages).hexdigest()[:12]}.exe")
    made_by = f"the release build of {commit[:12]}"
    if not os.path.exists(kept):
        print(f"Building {commit[:12]} in the root of the release's toolchain.")
        with tempfile.TemporaryDirectory(prefix="vitreon-figures-") as folder:
            clone = os.path.join(folder, "release")
            subprocess.run(["git", "clone", "-q", "--shared", "--no-checkout", source, clone],
                           check=True)
            subprocess.run(["git", "-C", clone, "checkout", "-q", commit], check=True)
            build = os.path.join(folder, "build")
            toolchain(source, "build", clone, build, **quiet)
            os.makedirs(os.path.dirname(kept), exist_ok=True)
            shutil.copy(os.path.join(build, "vitreon.exe"), kept + ".partial")
            os.replace(kept + ".partial", kept)
    with open(kept, "rb") as f:
        return f.read(), made_by


def readme_faults(source):
    """The README's line as (version, size, SHA-256), or None when it gives not one, and what is
    wrong with its version."""
    readme = read(os.path.join(source, "README.md"))
    lines = given(readme)
    if len(lines) != 1:
        return None, [f"README.md gives {len(lines)} lines 'For X.Y.Z, `vitreon.exe` is N bytes "
                      "with the SHA-256 ..., unsigned.', not one"]
    version = lines[0][0]
    found = []
    project = PROJECT_VERSION.search(read(os.path.join(source, "CMakeLists.txt"))).group(1)
    if version != project:
        found.append(f"README.md gives the figures of {version}; CMakeLists.txt's version is "
                     f"{project}")
    entries = DATED_ENTRY.findall(read(os.path.join(source, "CHANGELOG.md")))
    if not entries or entries[0] != version:
        found.append(f"README.md gives the figures of {version}; the latest dated entry of "
                     f"CHANGELOG.md is {entries[0] if entries else 'none'}")
    return lines[0], found


def exe_faults(source, line):
    """What is wrong with the README's size and SHA-256 of the exe."""
    version, size, digest = line
    data, made_by = release_exe(source, release_commit(source, version))
    actual = hashlib.sha256(data).hexdigest()
    if (size, digest) == (len(data), actual):
        return []
    return [f"README.md says {version}'s vitreon.exe is {size:,} bytes with the SHA-256 "
            f"{digest}; {made_by} is {len(data):,} bytes with {actual}. The line:\n"
            + readme_line(version, data)]


def skip_without_toolchain(source):
    """Ends the test as skipped, saying why, when this user cannot make or enter the root of the
    release's toolchain."""
    why = why_no_toolchain(source)
    if why:
        print(f"Skipped: a release is built in the root of its toolchain, and {why}")
        sys.exit(SKIPPED)


def main():
    source = sys.argv[1]
    line, found = readme_faults(source)
    # What the exe's figures need, found before anything is built: its release commit, in the
    # history, and the root of the release's toolchain.
    why = history_fault(source)
    if why:
        why = f"they are the build of the release commit, and {why}"
    else:
        toolchain_fault = why_no_toolchain(source)
        if toolchain_fault:
            why = f"a release is built in the root of its toolchain, and {toolchain_fault}"
    if line and not why:
        found += exe_faults(source, line)
    for fault in found:
        print(fault)
    if found:
        return 1
    if why:
        print(f"README.md's version is right. Skipped its exe's figures: {why}")
        return SKIPPED
    print("README.md's version and exe figures are those of the release build.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
