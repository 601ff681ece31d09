"""scripts/test.sh as a contributor starts it: from another folder than the clone's, in a clone
whose path has a space and a letter outside ASCII. A selection of quick tests must run and pass, the
run end with its closing line, and no process of its own be left. In the same clone, test.sh must
refuse a tree exported without its .git, a second run while one holds the clone's lock, a build/
holding another user's file, and, without user namespaces, the other Wine's tests, each before any
test runs; and run at once after a refusal, as once a dead run's lock is let go. It must fail a
selection that matches no test, and say so; count a skipped test as skipped, with its reason, and a
run that could not list its tests as failed; leave nothing behind when interrupted, and say that the
run was not whole; and answer --help with its options, running nothing.

The clone is a copy of this tree's files in a commit of its own, with Mesa's Windows WGL and the
host Wine's prefixes of this tree's build copied in, so that only the two builds are made. The other
Debian release's Wine is left out: its sandbox's paths are the same in every clone.

    test_sh_anywhere.py SOURCE_DIR
"""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from desktop import copy_prefix  # noqa: E402
from scratch import ScratchCase, copy_tree, main  # noqa: E402

SOURCE = sys.argv[1]
del sys.argv[1]

SELECTION = r"^wine[0-9]+\.(mesa\.)?PreMultiply\.GivenCases$|^docs\.links$"
CLOSING_LINE = re.compile(r"(\d+) passed, (\d+) failed, (\d+) skipped")
NOBODY = 65534

# Registrations added to the copy's tests for one run: a test that skips, saying why, and, in the
# clang build alone, a file that ctest includes as it lists the tests and that fails, as one
# whose executables cannot run does.
SKIP_AND_UNLISTABLE = """
add_test(NAME skips_here COMMAND sh -c "echo 'Skipped: what it needs is not here' && exit 77")
set_tests_properties(skips_here PROPERTIES SKIP_RETURN_CODE 77)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unlistable.cmake "message(FATAL_ERROR unlistable)")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_CURRENT_BINARY_DIR}/unlistable.cmake)
endif()
"""
SKIP_SELECTION = r"^wine[0-9]+\.PreMultiply\.GivenCases$|^skips_here$"

# Runs a command where this user may make no more user namespaces, as its own uid and gid.
NO_USER_NAMESPACES = ["unshare", "--user", "--map-root-user", "sh", "-c",
                      'group=$1 && shift && echo 1 >/proc/sys/user/max_user_namespaces && '
                      'exec unshare --user --map-user="$0" --map-group="$group" "$@"',
                      str(os.getuid()), str(os.getgid())]


def last_line(out):
    lines = [line for line in out.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def processes_naming(folder):
    """The processes of this user's whose command line or environment names the folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read()
        except OSError:
            continue
        if os.fsencode(folder) in command + environment:
            found.append(pid + " " + command.replace(b"\0", b" ").decode(errors="replace"))
    return found


def left_running(folder):
    """What still runs of the folder's a while after the run ended: Wine's server ends a moment
    after it is told to."""
    for _ in range(150):
        found = processes_naming(folder)
        if not found:
            break
        time.sleep(0.1)
    return found


class TestShAnywhere(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-test-sh-")
        cls.clone = os.path.join(cls.tmp, "Projets de Zoé", "Vitreon")
        copy_tree(SOURCE, cls.clone)
        # A clone of its own, as test.sh needs: the copy's files in one commit.
        git = ["git", "-C", cls.clone, "-c", "user.name=Vitreon",
               "-c", "user.email=vitreon@invalid"]
        for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "The copy"]):
            subprocess.run([*git, *command], check=True, stdin=subprocess.DEVNULL)
        build = os.path.join(cls.clone, "build")
        os.mkdir(build)
        shutil.copytree(os.path.join(SOURCE, "build", "mesa-wgl"), os.path.join(build, "mesa-wgl"))
        for prefix in ("wineprefix", "wineprefix-mesa"):
            copy_prefix(os.path.join(SOURCE, "build", prefix), os.path.join(build, prefix))
        cls.elsewhere = os.path.join(cls.tmp, "elsewhere")
        os.mkdir(cls.elsewhere)
        cls.first = cls.run_test_sh("--without-other-wine", "-R", SELECTION)
        cls.first_left = left_running(cls.clone)

    @staticmethod
    def shell_env():
        """The environment of a shell with no display: none of the settings of the run that runs
        this test, and test.sh starts a virtual desktop of its own."""
        return {name: value for name, value in os.environ.items()
                if not name.startswith(("WINE", "VITREON_")) and name != "DISPLAY"}

    @classmethod
    def run_test_sh(cls, *args, timeout=600, before=()):
        """test.sh of the clone, started from another folder, by the command before if any."""
        result = subprocess.run([*before, os.path.join(cls.clone, "scripts", "test.sh"), *args],
                                cwd=cls.elsewhere, env=cls.shell_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=timeout)
        return result.returncode, result.stdout

    def test_a_selection_runs_from_another_folder_and_ends_with_the_closing_line(self):
        code, out = self.first
        self.assertEqual(code, 0, out[-4000:])
        closing = CLOSING_LINE.fullmatch(last_line(out))
        self.assertTrue(closing, f"no closing line at the end:\n{out[-4000:]}")
        self.assertGreater(int(closing.group(1)), 0, out[-4000:])
        self.assertEqual(closing.group(2, 3), ("0", "0"))
        self.assertTrue(os.path.isfile(os.path.join(self.clone, "build", "mingw", "ctest.log")))
        self.assertEqual(self.first_left, [], "left running by the run")

    def refuse_while_the_lock_is_held(self):
        lock = os.path.join(self.clone, "build", "test.lock")
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return self.run_test_sh("--without-other-wine", "-R", SELECTION, timeout=30)

    def refuse_a_file_of_another_user(self):
        if os.getuid() != 0:
            self.skipTest("only root can give a file to another user")
        foreign = os.path.join(self.clone, "build", "foreign")
        with open(foreign, "w"):
            pass
        os.chown(foreign, NOBODY, NOBODY)
        try:
            return self.run_test_sh("--without-other-wine", "-R", SELECTION, timeout=60)
        finally:
            os.remove(foreign)

    def refuse_without_user_namespaces(self):
        """The other Wine's tests, where no user namespace can be made: the refusal comes after
        the lock is taken."""
        if subprocess.run(["unshare", "--user", "--map-root-user", "true"]).returncode != 0:
            self.skipTest("this user cannot make a user namespace at all")
        return self.run_test_sh("-R", SELECTION, timeout=120, before=NO_USER_NAMESPACES)

    def refuse_a_tree_without_git(self):
        export = os.path.join(self.tmp, "export")
        copy_tree(self.clone, export)
        result = subprocess.run([os.path.join(export, "scripts", "test.sh"), "-R", SELECTION],
                                cwd=self.elsewhere, env=self.shell_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=30)
        self.assertFalse(os.path.exists(os.path.join(export, "build")), "the refused run built")
        return result.returncode, result.stdout

    def test_a_refused_run_starts_nothing_and_the_next_runs_at_once(self):
        # (what is refused, how, what test.sh must say); the last refusal comes once the lock is
        # taken, and a run right after it must find the lock free.
        refusals = [
            ("a tree exported without its .git", self.refuse_a_tree_without_git,
             "is no git clone of its own"),
            ("a run holding the lock", self.refuse_while_the_lock_is_held,
             "another run is going on in this clone"),
            ("a file of another user in build/", self.refuse_a_file_of_another_user,
             "test.sh: build/ holds files of nobody"),
            ("no user namespaces", self.refuse_without_user_namespaces,
             "cannot make a user namespace"),
        ]
        for what, refuse, said in refusals:
            with self.subTest(what):
                code, out = refuse()
                self.assertNotEqual(code, 0, out)
                self.assertIn(said, out)
                self.assertNotIn("==", out, "the refused run started its tests")
        code, out = self.run_test_sh("--without-other-wine", "-R", "thisMatchesNothing")
        self.assertNotIn("another run is going on", out)
        self.assertNotEqual(code, 0, out[-4000:])
        self.assertIn("-R 'thisMatchesNothing' matched no test", out)
        self.assertEqual(last_line(out), "0 passed, 1 failed, 0 skipped")

    def test_a_skip_is_told_and_a_run_that_lists_nothing_fails(self):
        """A test that skips is counted as skipped and named with its reason; the clang run,
        whose tests cannot be listed, counts as a failure, and not as a selection that matched
        nothing."""
        registrations = os.path.join(self.clone, "tests", "CMakeLists.txt")
        with open(registrations) as f:
            original = f.read()
        try:
            with open(registrations, "a") as f:
                f.write(SKIP_AND_UNLISTABLE)
            code, out = self.run_test_sh("--without-other-wine", "-R", SKIP_SELECTION)
        finally:
            with open(registrations, "w") as f:
                f.write(original)
        self.assertNotEqual(code, 0, out[-4000:])
        self.assertIn("Skipped, in the mingw-w64 run: skips_here: what it needs is not here\n",
                      out)
        self.assertIn("The clang run ended with exit status", out)
        self.assertNotIn("matched no test", out)
        self.assertEqual(last_line(out), "1 passed, 1 failed, 1 skipped", out[-4000:])

    def test_an_interrupted_run_leaves_nothing_behind_and_says_so(self):
        """Ctrl-C while an end-to-end test has its desktop and prefix copy: nothing may stay in
        the temporary folder of the caller's (a folder of this test's stands for the system's) or
        in build/tmp, and the log and the console must say that the run was not whole."""
        system_tmp = os.path.join(self.tmp, "system-tmp")
        os.mkdir(system_tmp)
        scratch = os.path.join(self.clone, "build", "tmp")
        env = dict(self.shell_env(), TMPDIR=system_tmp)
        run = subprocess.Popen(
            [os.path.join(self.clone, "scripts", "test.sh"), "--without-other-wine", "-R",
             r"^wine[0-9]+\.e2e\.picture_e2e$"], cwd=self.elsewhere, env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        out = []
        try:
            for line in run.stdout:
                out.append(line)
                if "Start" in line and "e2e.picture_e2e" in line:
                    break
            # Once the harness has its copy of the prefix, or after 30 s of looking for it.
            for _ in range(300):
                if run.poll() is not None or any(name.startswith("vitreon-e2e-")
                                                 for name in os.listdir(scratch)):
                    break
                time.sleep(0.1)
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGINT)
            out += run.stdout.readlines()
            code = run.wait(timeout=120)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
        out = "".join(out)
        self.assertEqual(code, 130, out[-4000:])
        self.assertEqual(last_line(out),
                         "test.sh ended before its count (exit status 130): no test count")
        self.assertEqual(os.listdir(system_tmp), [], "left in the caller's temporary folder")
        self.assertEqual(os.listdir(scratch), [], "left in build/tmp")
        self.assertEqual(left_running(self.clone), [], "left running")
        with open(os.path.join(self.clone, "build", "mingw", "ctest.log")) as f:
            self.assertIn("this log is not whole", f.read().splitlines()[-1])

    def test_help_lists_the_options_and_runs_nothing(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                code, out = self.run_test_sh(option, timeout=30)
                self.assertEqual(code, 0, out)
                self.assertIn("--without-other-wine", out)
                self.assertIn("-R REGEX", out)
                self.assertNotIn("==", out)
                self.assertNotIn("ctest version", out)


if __name__ == "__main__":
    main(TestShAnywhere)
