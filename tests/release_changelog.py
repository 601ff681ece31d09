"""A released CHANGELOG entry stays as it was released: each dated entry from 1.1.2 on must be, word
for word, the entry that CHANGELOG.md held at that version's release commit (the commit its tag
vX.Y.Z names, else the one that set the version, as scripts/lib/release_version.py finds it). The
entries before 1.1.2 were reworded after their releases, before the rule held: each must be as
1.1.2's release commit held it. New work goes under [Unreleased], which is never held.

The check also runs on small repositories made here, to show that it finds what it is for. Where
the history cannot show the release commits (a shallow clone, a tree without a .git of its own),
only those run, and the test ends as skipped, saying why.

    release_changelog.py SOURCE_DIR"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
from release_version import git, history_fault, project_version, release_commit  # noqa: E402

SOURCE = sys.argv.pop(1) if __name__ == "__main__" else None
# ctest's SKIP_RETURN_CODE for the release tests.
SKIPPED = 77
# The first version released under the rule; the older entries are held to its commit's text.
HELD_FROM = (1, 1, 2)
ENTRY = re.compile(r"^## \[([0-9]+\.[0-9]+\.[0-9]+)\] - [0-9]{4}-[0-9]{2}-[0-9]{2}\n"
                   r".*?(?=^## \[|\Z)", re.M | re.S)
GIT_IDENTITY = ["-c", "user.name=Changelog test", "-c", "user.email=changelog-test@invalid",
                "-c", "init.defaultBranch=main"]


def entries(text):
    """Each dated entry's text by its version, trailing blank lines left off."""
    return {m.group(1): m.group(0).rstrip() for m in ENTRY.finditer(text)}


def numbers(version):
    return tuple(int(part) for part in version.split("."))


def changelog_at(source, commit):
    return git(source, "show", f"{commit}:CHANGELOG.md")


def faults(source):
    """What is wrong with the released entries of source's CHANGELOG.md."""
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as f:
        now = entries(f.read())
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        made = project_version(f.read())
    held_from = ".".join(map(str, HELD_FROM))
    first = release_commit(source, held_from)
    found = []
    released_at = {}
    for version, text in now.items():
        if numbers(version) >= HELD_FROM:
            commit = release_commit(source, version)
            if commit is None and version == made:
                # The release being made: its version is set in this tree, and in no commit yet.
                continue
            if commit is None:
                found.append(f"{version}'s entry is dated, but no commit released {version}, "
                             f"and this tree makes {made}: date it when it is released")
                continue
        else:
            commit = first
        if commit is None:
            found.append(f"{version}: no commit released {held_from}, whose text it is held to")
            continue
        if commit not in released_at:
            released_at[commit] = entries(changelog_at(source, commit))
        released = released_at[commit].get(version)
        if released != text:
            found.append(f"{version}'s entry is not what commit {commit[:12]} held"
                         + ("" if released else " (it held none)")
                         + ": put it back, and write new work under [Unreleased]")
    # Every entry that a release held, it keeps.
    for commit, held in released_at.items():
        for version in sorted(set(held) - set(now), key=numbers):
            found.append(f"{version}'s entry, which commit {commit[:12]} held, was taken away")
    return found


class ThisTree(unittest.TestCase):
    def test_every_released_entry_is_as_released(self):
        why = history_fault(SOURCE)
        if why:
            self.skipTest(why)
        self.assertEqual(faults(SOURCE), [])


class TheCheck(unittest.TestCase):
    """A repository with releases 1.1.1 and 1.1.2, each set by a commit of its own."""

    HEADER = "# Changelog\n\n## [Unreleased]\n\n"
    OLD = "## [1.1.1] - 2026-12-24\n\n### Fixed\n- A fix.\n"
    RELEASED = "## [1.1.2] - 2026-12-25\n\n### Added\n- A thing.\n\n"

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vitreon-changelog-")
        self.git("init", "-q")
        self.commit("1.1.1", self.HEADER + self.OLD)
        self.commit("1.1.2", self.HEADER + self.RELEASED + self.OLD)

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder], check=True)

    def git(self, *args):
        subprocess.run(["git", *GIT_IDENTITY, "-C", self.folder, *args], check=True,
                       stdout=subprocess.DEVNULL)

    def commit(self, version, changelog, message="A change"):
        self.write(changelog, version)
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def write(self, changelog, version="1.1.2"):
        with open(os.path.join(self.folder, "CMakeLists.txt"), "w") as f:
            f.write(f"project(Vitreon VERSION {version} LANGUAGES CXX RC)\n")
        with open(os.path.join(self.folder, "CHANGELOG.md"), "w") as f:
            f.write(changelog)

    def test_cases(self):
        added_later = self.RELEASED.replace("- A thing.\n", "- A thing.\n- Later work.\n")
        cases = [
            ("new work under Unreleased", self.HEADER.replace("\n\n", "\n\n- New.\n\n", 2)
             + self.RELEASED + self.OLD, []),
            ("later work in the released entry", self.HEADER + added_later + self.OLD,
             ["1.1.2's entry"]),
            ("an older entry reworded", self.HEADER + self.RELEASED
             + self.OLD.replace("A fix", "Another fix"), ["1.1.1's entry"]),
            ("a released entry taken away", self.HEADER + self.OLD, ["1.1.2's entry"]),
            ("a dated entry of a version that is neither released nor made",
             self.HEADER + "## [1.1.5] - 2026-12-27\n\n- Not made.\n\n" + self.RELEASED
             + self.OLD, ["1.1.5's entry"]),
        ]
        for what, changelog, wanted in cases:
            for committed in (False, True):
                with self.subTest(what, committed=committed):
                    if committed:
                        self.commit("1.1.2", changelog)
                    else:
                        self.write(changelog)
                    found = faults(self.folder)
                    self.assertEqual(len(found), len(wanted), found)
                    for fault, start in zip(found, wanted):
                        self.assertTrue(fault.startswith(start), fault)
                    self.git("reset", "-q", "--hard", "HEAD~1" if committed else "HEAD")

    def test_an_entry_released_before_the_latest_is_held_to_its_own_commit(self):
        newer = "## [1.1.3] - 2026-12-26\n\n### Fixed\n- Another fix.\n\n"
        self.commit("1.1.3", self.HEADER + newer + self.RELEASED + self.OLD)
        self.assertEqual(faults(self.folder), [])
        self.write(self.HEADER + newer + self.RELEASED.replace("thing", "changed thing")
                   + self.OLD, "1.1.3")
        self.assertEqual([fault[:13] for fault in faults(self.folder)], ["1.1.2's entry"])

    def test_the_release_being_made_is_not_held_and_a_tag_names_the_release_commit(self):
        made = "## [1.1.3] - 2026-12-26\n\n- Made now.\n\n"
        self.write(self.HEADER + made + self.RELEASED + self.OLD, "1.1.3")
        self.assertEqual(faults(self.folder), [])
        # A tag on a later commit makes that one the release commit, whose entry differs.
        self.commit("1.1.2", self.HEADER + self.RELEASED.replace("thing", "tagged thing")
                    + self.OLD)
        self.git("tag", "v1.1.2", "HEAD")
        self.commit("1.1.2", self.HEADER + self.RELEASED + self.OLD)
        self.assertEqual([fault[:13] for fault in faults(self.folder)], ["1.1.2's entry"])


if __name__ == "__main__":
    # The check's own cases run on any tree; where this tree's entries could not be judged, the
    # test ends as skipped, saying why.
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    for _, why in result.skipped:
        print(f"Skipped this tree's entries: {why}")
    sys.exit(SKIPPED if result.skipped else 0)
