"""The version a build of this tree is published under, so that no two different files ever carry
one name:

    release_version.py SOURCE_DIR

prints the kind and the version, and a sentence that says why, on one line each:
- "release X.Y.Z": the tree is the release commit of X.Y.Z, the version in CMakeLists.txt's
  project(), with nothing changed. The release commit is the one the tag vX.Y.Z names, where the
  history carries that tag, else the latest commit that set project(Vitreon VERSION X.Y.Z ...).
- "pre-release X.Y.(Z+1)-dev.N+gCOMMIT": any later commit, N commits after that release commit;
  by Semantic Versioning's rules it comes after X.Y.Z and before the next patch release.
- "next-release X.Y.Z-dev.N+gCOMMIT...": the tree sets a version that no commit has set yet, the
  release being made; N counts the commits since the last release commit.
Uncommitted changes, staged or not, add ".dirty." and a digest of them to the build metadata, so
that two trees with different changes never share a name either. A tree whose history cannot
show which commit set a version is refused in one line that says what to do: a shallow clone, a
tree without a .git of its own (an export, even one inside another clone)."""

import hashlib
import os
import re
import subprocess
import sys

PROJECT_VERSION = re.compile(r"^project\(Vitreon VERSION ([0-9]+)\.([0-9]+)\.([0-9]+)[ )]", re.M)
DIGITS = 12
# The same patch text whatever the user's git configuration says about diffs.
DIFF = ["diff", "--binary", "--full-index", "--no-ext-diff", "--no-textconv", "--no-color",
        "--no-renames", "--src-prefix=a/", "--dst-prefix=b/"]


def git(source, *args, binary=False):
    result = subprocess.run(["git", "-C", source, *args], check=True, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    return result.stdout if binary else result.stdout.decode().strip()


class NoHistory(Exception):
    """The history cannot show which commit set a version; the message says why, and what to
    do."""


def history_fault(source):
    """Why source's history cannot show which commit set a version, in one sentence that says
    what to do, or None when it can. Its .git must be its own: an exported tree inside another
    clone would otherwise be taken for that clone's commits."""
    result = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel",
                             "--is-shallow-repository"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    answer = result.stdout.split("\n")
    if result.returncode != 0:
        said = (result.stderr.strip().splitlines() or ["no reason given"])[0]
        return (f"git reads no history in {source} ({said}), and only the history shows which "
                "commit released a version: work in a clone of the repository (git clone URL).")
    if not os.path.samefile(answer[0], source):
        return (f"{source} has no .git of its own, only {answer[0]} around it, and only its own "
                "history shows which commit released a version: work in a clone of the "
                "repository (git clone URL).")
    if answer[1] == "true":
        return (f"{source} is a shallow clone, and only the whole history shows which commit "
                "released a version: fetch it first (git fetch --unshallow).")
    return None


def project_version(cmake_lists):
    """X.Y.Z of CMakeLists.txt's project(), or None."""
    found = PROJECT_VERSION.search(cmake_lists)
    return ".".join(found.groups()) if found else None


def release_commit(source, version, rev="HEAD"):
    """The commit that released version: the one its tag names, else the latest commit in rev's
    history that set it, or None when none has."""
    try:
        return git(source, "rev-parse", "-q", "--verify", f"refs/tags/v{version}^{{commit}}")
    except subprocess.CalledProcessError:
        pass
    fault = history_fault(source)
    if fault:
        raise NoHistory(fault)
    # The commits that changed how often the version's project() line occurs, ended by a space or
    # by the parenthesis, as project_version reads it.
    line = rf"project\(Vitreon VERSION {re.escape(version)}[ )]"
    changed = git(source, "log", "--format=%H", "--pickaxe-regex", f"-S{line}", rev,
                  "--", "CMakeLists.txt").split()
    # The commit that set the next version took this one away, and matches too; the one that set
    # this version holds it.
    for commit in changed:
        if project_version(git(source, "show", f"{commit}:CMakeLists.txt")) == version:
            return commit
    return None


def changes_digest(source):
    """A digest of the uncommitted changes, the staged ones, the others and the untracked files,
    or None when there are none; nothing is written into the repository to find it."""
    if not git(source, "status", "--porcelain"):
        return None
    digest = hashlib.sha256()
    # Each part with its length, so that no change can pass for the start of the next.
    for part in (git(source, *DIFF, "--cached", "HEAD", binary=True),
                 git(source, *DIFF, binary=True)):
        digest.update(b"%d\0" % len(part) + part)
    untracked = git(source, "ls-files", "-z", "--others", "--exclude-standard", binary=True)
    for name in sorted(filter(None, untracked.split(b"\0"))):
        path = os.path.join(os.fsencode(source), name)
        # A link is its target, as git would commit it.
        if os.path.islink(path):
            content = b"link\0" + os.readlink(path)
        else:
            with open(path, "rb") as f:
                content = b"file\0" + f.read()
        digest.update(b"%d\0%s\0%d\0" % (len(name), name, len(content)) + content)
    return digest.hexdigest()[:DIGITS]


def next_patch(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def version_of(source):
    """(kind, version, reason)."""
    fault = history_fault(source)
    if fault:
        raise SystemExit(fault)
    with open(f"{source}/CMakeLists.txt", encoding="utf-8") as f:
        version = project_version(f.read())
    if not version:
        raise SystemExit("CMakeLists.txt's project() gives no version X.Y.Z: give it one, as "
                         "project(Vitreon VERSION 1.2.3 ...).")
    head = git(source, "rev-parse", "HEAD")
    changes = changes_digest(source)
    released = release_commit(source, version)
    if released == head and not changes:
        return "release", version, f"the release commit of {version}"
    if released:
        kind, base, since = "pre-release", next_patch(version), released
        reason = f"not the release commit of {version}, {released[:DIGITS]}"
    else:
        kind, base = "next-release", version
        committed = project_version(git(source, "show", "HEAD:CMakeLists.txt"))
        since = release_commit(source, committed) if committed else None
        reason = f"at {version}, a version that no commit has set yet"
    count = git(source, "rev-list", "--count", f"{since}..HEAD" if since else "HEAD")
    name = f"{base}-dev.{count}+g{head[:DIGITS]}"
    if changes:
        name += f".dirty.{changes}"
        reason += ", and with changes that were not committed"
    return kind, name, reason


def main():
    kind, version, reason = version_of(sys.argv[1])
    print(kind)
    print(version)
    print(reason)
    return 0


if __name__ == "__main__":
    sys.exit(main())
