"""scripts/test.sh as a contributor starts it: from another folder than the clone's, in a clone
whose path has a space and a letter outside ASCII. A selection of quick tests must run and pass,
and the run end with its closing line. In the same clone, test.sh must refuse a second run while
one holds the clone's lock, and run once the lock is let go, as a dead run's is; fail a selection
that matches no test, and say so; leave nothing behind when interrupted, and say that the run
was not whole; and answer --help with its options, running nothing.

The clone is a copy of this tree's files, with Mesa's Windows WGL and the host Wine's prefixes of
this tree's build copied in, so that only the two builds are made. The other Debian release's Wine
is left out: its sandbox's paths are the same in every clone.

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
CLOSING_LINE = re.compile(r"(\d+) passed, (\d+) failed")


def last_line(out):
    lines = [line for line in out.splitlines() if line.strip()]
    return lines[-1] if lines else ""


class TestShAnywhere(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-test-sh-")
        cls.clone = os.path.join(cls.tmp, "Projets de Zoé", "Vitreon")
        copy_tree(SOURCE, cls.clone)
        build = os.path.join(cls.clone, "build")
        os.mkdir(build)
        shutil.copytree(os.path.join(SOURCE, "build", "mesa-wgl"), os.path.join(build, "mesa-wgl"))
        for prefix in ("wineprefix", "wineprefix-mesa"):
            copy_prefix(os.path.join(SOURCE, "build", prefix), os.path.join(build, prefix))
        cls.elsewhere = os.path.join(cls.tmp, "elsewhere")
        os.mkdir(cls.elsewhere)
        cls.first = cls.run_test_sh("--without-other-wine", "-R", SELECTION)

    @staticmethod
    def shell_env():
        """The environment of a shell: none of the settings of the run that runs this test."""
        return {name: value for name, value in os.environ.items()
                if not name.startswith(("WINE", "VITREON_"))}

    @classmethod
    def run_test_sh(cls, *args, timeout=600):
        """test.sh of the clone, started from another folder."""
        result = subprocess.run([os.path.join(cls.clone, "scripts", "test.sh"), *args],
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
        self.assertEqual(closing.group(2), "0")
        self.assertTrue(os.path.isfile(os.path.join(self.clone, "build", "mingw", "ctest.log")))

    def test_a_second_run_stops_while_one_holds_the_lock_and_runs_once_it_is_let_go(self):
        lock = os.path.join(self.clone, "build", "test.lock")
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, out = self.run_test_sh("--without-other-wine", "-R", SELECTION, timeout=30)
        self.assertNotEqual(code, 0, out)
        self.assertIn("another run is going on in this clone", out)
        self.assertNotIn("==", out, "the refused run started its tests")
        code, out = self.run_test_sh("--without-other-wine", "-R", "thisMatchesNothing")
        self.assertNotIn("another run is going on", out)
        self.assertNotEqual(code, 0, out[-4000:])
        self.assertIn("-R 'thisMatchesNothing' matched no test", out)
        self.assertEqual(last_line(out), "0 passed, 1 failed")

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
