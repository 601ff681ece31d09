"""The tests and a Wine user's own prefix, however the tests are started. Wine users often export
WINEPREFIX for their own programs, and without one Wine uses ~/.wine: a test run there would
rewrite their registry, and one that copied it would run at its screen depth, Wine's default of
24, where the program fails. Here a prefix of this test's own, at depth 24 as a user's is, stands
in the caller's place, named in WINEPREFIX, with HOME a folder of this test's. ctest run by hand
in the test build's folder, and an end-to-end test run by hand with python3, must pass, and
leave that prefix as it was, byte for byte, no Wine server started for it, and HOME empty.
Where DISPLAY is unset, ctest by hand must run the unit tests that need no display and pass, skip
the others, and say so, naming the command that runs them.

The wrappers that ctest runs the tests through refuse, with their own exit code, what they cannot
run: scripts/lib/host-wine.sh a prefix that is not made, which Wine would make at its default
depth, and scripts/lib/other-wine.sh a prefix of the other Wine's that is not made. And
`other-wine.sh ended` fails when the other Wine's session left a file in its root's /tmp (in a
copy of the scripts, with a root of its own, so that the run's own session is never judged).

    callers_prefix.py SOURCE_DIR TESTS_BUILD_DIR VITREON_EXE
"""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from desktop import copy_prefix, drop_screen_depth, path_wine_major  # noqa: E402
from scratch import ScratchCase, main  # noqa: E402

SOURCE, TESTS, EXE = sys.argv[1:4]
del sys.argv[1:4]

# A unit test on each driver and the quickest end-to-end test, under the host's Wine: those under
# the other release's need test.sh's sandbox session.
HOST_WINE = path_wine_major()
BY_HAND = (rf"^wine{HOST_WINE}\.(mesa\.)?PreMultiply\.GivenCases$"
           rf"|^wine{HOST_WINE}\.e2e\.no_opengl_e2e$")
BY_HAND_COUNT = 3
# Every unit test of the host's Wine on its own WGL.
UNIT_TESTS = rf"^wine{HOST_WINE}\.[A-Z]"
# A case that draws, and so needs a display.
DRAWS = "Picture.AtClockZeroTheFirstFaceIsSquareOnOverTransparency"
# What ctest by hand says where DISPLAY is unset.
NO_DISPLAY = (f"the unit tests under Wine {HOST_WINE} that need an X display, for DISPLAY is "
              "unset")
RUNS_THEM = f"./scripts/test.sh -R '^wine{HOST_WINE}\\.'"
SKIP = 77
# What the project's scripts set for Wine and the tests, which a caller's shell does not have.
PROJECT_SETTINGS = ("WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES",
                    "VITREON_WINEPREFIX", "VITREON_DRIVER", "VITREON_WINE", "VITREON_TEST")


def tree(folder):
    """Every entry under the folder by its path: what it is, its mode and time of change, and a
    file's size and SHA-256 or a link's target."""
    entries = {}
    for directory, folders, names in os.walk(folder):
        for name in sorted(folders + names):
            path = os.path.join(directory, name)
            info = os.lstat(path)
            entry = (info.st_mode, info.st_mtime_ns)
            if stat.S_ISLNK(info.st_mode):
                entry += (os.readlink(path),)
            elif stat.S_ISREG(info.st_mode):
                digest = hashlib.sha256()
                with open(path, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                entry += (info.st_size, digest.hexdigest())
            entries[os.path.relpath(path, folder)] = entry
    return entries


def changes(before, after):
    """The paths added, removed or changed between two trees, a few of each."""
    added = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    changed = sorted(path for path in set(before) & set(after) if before[path] != after[path])
    return {what: paths[:5] for what, paths in
            (("added", added), ("removed", removed), ("changed", changed)) if paths}


def server_folder(prefix):
    """The folder of the prefix's Wine server, where Debian's Wine names it in the prefix (a file
    "wineserver" with the name of a folder in TMPDIR), or None."""
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            name = f.read().strip()
    except OSError:
        return None
    info = os.stat(prefix)
    return os.path.join(tempfile.gettempdir(), name, f"server-{info.st_dev:x}-{info.st_ino:x}")


def server_state(prefix):
    """What the folder of the prefix's Wine server holds, or None where there is none. A folder
    can be there before any server of this prefix ran: Wine leaves it when its server ends, and a
    prefix copied since, with the same server file, can be given the ended one's inode."""
    folder = server_folder(prefix)
    return tree(folder) if folder and os.path.isdir(folder) else None


class CallersPrefix(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-callers-prefix-")
        cls.home = os.path.join(cls.tmp, "home")
        os.mkdir(cls.home)
        cls.prefix = os.path.join(cls.tmp, "prefix")
        copy_prefix(os.path.join(SOURCE, "build", "wineprefix"), cls.prefix)
        drop_screen_depth(cls.prefix)
        cls.before = tree(cls.prefix)
        cls.server_before = server_state(cls.prefix)
        # The caller's shell: their prefix, their home, and none of the project's settings.
        # TMPDIR stays as it is: Wine finds a prefix's server in it. A caller needs no variable
        # for ctest by hand; this one, run beside test.sh's own run of the other Wine, leaves the
        # listing of the other Wine's cases to that run, which could read the list as it is
        # written again.
        cls.env = {name: value for name, value in os.environ.items()
                   if name not in PROJECT_SETTINGS}
        cls.env.update(WINEPREFIX=cls.prefix, HOME=cls.home, VITREON_WITHOUT_OTHER_WINE="1")

    def run_by_hand(self, args, cwd):
        result = subprocess.run(args, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=240)
        return result.returncode, result.stdout

    def assert_callers_untouched(self, out):
        self.assertEqual(changes(self.before, tree(self.prefix)), {},
                         f"the caller's prefix was changed:\n{out[-3000:]}")
        self.assertEqual(server_state(self.prefix), self.server_before,
                         "a Wine server was started for the caller's prefix "
                         f"({server_folder(self.prefix)})")
        self.assertEqual(sorted(os.listdir(self.home)), [],
                         "something was made in the caller's home, as Wine makes ~/.wine")

    def test_ctest_by_hand_keeps_to_the_project_prefixes(self):
        code, out = self.run_by_hand(["ctest", "--no-tests=error", "-R", BY_HAND], TESTS)
        self.assertEqual(code, 0, out[-3000:])
        self.assertIn(f"0 tests failed out of {BY_HAND_COUNT}", out)
        self.assert_callers_untouched(out)

    def test_ctest_by_hand_without_a_display_skips_what_needs_one_and_says_so(self):
        env = {name: value for name, value in self.env.items() if name != "DISPLAY"}
        result = subprocess.run(["ctest", "--no-tests=error", "-j", "8", "-R", UNIT_TESTS],
                                cwd=TESTS, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=240)
        out = result.stdout
        self.assertEqual(result.returncode, 0, out[-3000:])
        self.assertIn(NO_DISPLAY, out)
        self.assertIn(RUNS_THEM, out)
        self.assertRegex(out, rf"wine{HOST_WINE}\.PreMultiply\.GivenCases \.+ +Passed")
        self.assertRegex(out, rf"wine{HOST_WINE}\.{DRAWS} \.+\*\*\*Skipped")
        self.assert_callers_untouched(out)

    def test_the_wrappers_refuse_what_they_cannot_run(self):
        scratch = os.path.join(self.tmp, "wrappers")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(scratch, "scripts"))
        other = os.path.join(scratch, "build", "other-wine")
        os.makedirs(os.path.join(other, "root", "tmp"))
        open(os.path.join(other, "root", ".vitreon-stamp"), "w").close()
        # An ended session's namespaces: no process is in a pid namespace of inode 1.
        with open(os.path.join(other, "session.info"), "w") as f:
            f.write('{\n    "child-pid": 2,\n    "pid-namespace": 1\n}\n')
        planted = os.path.join(other, "root", "tmp", "left-by-the-session")
        missing = os.path.join(self.tmp, "no-prefix-here")
        host_wine = os.path.join(SOURCE, "scripts", "lib", "host-wine.sh")
        other_wine = os.path.join(scratch, "scripts", "lib", "other-wine.sh")
        # (what, command, file planted first or None, its exit code, a line it prints)
        rows = [
            ("host-wine.sh in a prefix not made", [host_wine, missing, "wine", "cmd", "/c", "exit"],
             None, SKIP, f"no Wine prefix in {missing}: ./scripts/test.sh makes it"),
            ("other-wine.sh in a prefix not made", [other_wine, "run", "prefix", "true"], None,
             SKIP, f"no prefix in {other}/prefix: ./scripts/test.sh makes it"),
            ("other-wine.sh ended after a clean session", [other_wine, "ended"], None, 0, ""),
            ("other-wine.sh ended with a file left in the root's /tmp", [other_wine, "ended"],
             planted, 1, f"in {other}/root/tmp: left-by-the-session"),
        ]
        for what, command, plant, code, line in rows:
            with self.subTest(what):
                if plant:
                    open(plant, "w").close()
                result = subprocess.run(command, cwd=self.tmp, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stdout)
                self.assertIn(line, result.stdout)
                if plant:
                    os.unlink(plant)
        self.assertFalse(os.path.exists(missing), "host-wine.sh let Wine make a prefix")
        self.assert_callers_untouched("")

    def test_an_end_to_end_test_by_hand_copies_the_project_prefix(self):
        code, out = self.run_by_hand(
            [sys.executable, os.path.join(SOURCE, "tests", "e2e", "test_picture_e2e.py"), EXE],
            SOURCE)
        self.assertEqual(code, 0, out[-3000:])
        self.assert_callers_untouched(out)


if __name__ == "__main__":
    main(CallersPrefix)
