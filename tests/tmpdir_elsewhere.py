"""The tests with the temporary folder on another filesystem than the clone, as on Debian 13,
whose /tmp is a tmpfs. The end-to-end harness copies the project's prefix with hard links, which
cannot cross filesystems: its copies go beside the prefix, and a copy elsewhere is a plain one.
Two end-to-end tests, run with TMPDIR on a tmpfs (where Debian's Wine then keeps its servers'
sockets), must pass as they do beside it, and a prefix copied onto the tmpfs must be whole, a
plain copy with no error. And every command in scripts/, given a TMPDIR that it cannot use,
names it in one line, and exits with 1 before it starts anything; under Wine
10, the host's or the other Debian release's in its sandbox, a Wine program started with TMPDIR
set runs once common.sh is sourced.

The tmpfs is /dev/shm, which root and an ordinary user alike may write, on every Debian system.

    tmpdir_elsewhere.py SOURCE_DIR VITREON_EXE
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from desktop import copy_prefix  # noqa: E402
from scratch import ScratchCase, copy_tree, main  # noqa: E402

SOURCE, EXE = sys.argv[1:3]
del sys.argv[1:3]
TMPFS = "/dev/shm"
CASES = ["test_no_opengl_e2e.py", "test_picture_e2e.py"]
# A Wine program run with TMPDIR set, once common.sh is sourced, in the prefix that WINEPREFIX
# names, whose server it waits for; its exit code is its own.
UNDER_COMMON_SH = ('VITREON_WINEPREFIX=$WINEPREFIX && source "$0/scripts/lib/common.sh" && '
                   '{ timeout 60 wine cmd /c exit 7; status=$?; wineserver -w; exit $status; }')
# (a TMPDIR that cannot be used, what each command must say of it)
UNUSABLE = [("missing", "which does not exist"), ("a-file", "which is not a folder")]


def filesystem_type(folder):
    """The type of the filesystem mounted at the folder, or None when none is mounted there."""
    with open("/proc/self/mounts") as mounts:
        types = [fields[2] for fields in (line.split() for line in mounts) if fields[1] == folder]
    return types[-1] if types else None


class TmpdirElsewhere(ScratchCase):
    @classmethod
    def setUpClass(cls):
        if filesystem_type(TMPFS) != "tmpfs":
            raise RuntimeError(f"no tmpfs is mounted at {TMPFS}")
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-tmpdir-", dir=TMPFS)
        if os.stat(cls.tmp).st_dev == os.stat(SOURCE).st_dev:
            raise RuntimeError(f"{TMPFS} is on the clone's filesystem")

    def test_end_to_end_tests_pass_with_tmpdir_on_a_tmpfs(self):
        env = dict(os.environ, TMPDIR=self.tmp, VITREON_DRIVER="wine",
                   WINEPREFIX=os.path.join(SOURCE, "build", "wineprefix"))
        for case in CASES:
            with self.subTest(case):
                result = subprocess.run(
                    [sys.executable, os.path.join(SOURCE, "tests", "e2e", case), EXE], env=env,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                self.assertNotIn("Invalid cross-device link", result.stdout)

    def test_a_prefix_copied_onto_another_filesystem_is_whole(self):
        """A small prefix of made-up files, in the clone's build/tmp, copied onto the tmpfs."""
        scratch = os.path.join(SOURCE, "build", "tmp")
        os.makedirs(scratch, exist_ok=True)
        source = tempfile.mkdtemp(prefix="vitreon-tmpdir-", dir=scratch)
        try:
            files = {"system.reg": b"WINE REGISTRY Version 2\n", "user.reg": b"[Software]\n",
                     os.path.join("drive_c", "windows", "win.ini"): b"[windows]\n"}
            for name, data in files.items():
                os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                with open(os.path.join(source, name), "wb") as f:
                    f.write(data)
            copy = os.path.join(self.tmp, "prefix")
            copy_prefix(source, copy)
            for name, data in files.items():
                with self.subTest(name), open(os.path.join(copy, name), "rb") as f:
                    self.assertEqual(f.read(), data)
        finally:
            shutil.rmtree(source, ignore_errors=True)

    def test_every_command_names_a_tmpdir_it_cannot_use_and_starts_nothing(self):
        """In a copy of the tree's files, where a command that went on would build nothing of
        this tree's."""
        tree = os.path.join(self.tmp, "Vitreon")
        copy_tree(SOURCE, tree)
        with open(os.path.join(self.tmp, "a-file"), "w"):
            pass
        scripts = os.path.join(tree, "scripts")
        commands = sorted(name for name in os.listdir(scripts)
                          if os.path.isfile(os.path.join(scripts, name)))
        self.assertIn("run.sh", commands)
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("WINE", "VITREON_", "TMP"))}
        for folder, said in UNUSABLE:
            tmpdir = os.path.join(self.tmp, folder)
            for command in commands:
                with self.subTest(command, tmpdir=folder):
                    result = subprocess.run(
                        [os.path.join(scripts, command)], cwd=tree, env=dict(env, TMPDIR=tmpdir),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, text=True, timeout=60)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
                    self.assertIn(f"{command}: TMPDIR names {tmpdir}, {said}", result.stdout)
                    self.assertFalse(os.path.exists(os.path.join(tree, "build")),
                                     f"{command} went on")

    def test_wine_10_runs_with_tmpdir_set_once_common_sh_is_sourced(self):
        """Wine 10.0 aborts at start with TMPDIR set (docs/platform-faults.md)."""
        host = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout
        other = subprocess.run([os.path.join(SOURCE, "scripts", "lib", "debian-release.sh"),
                                "other"], stdout=subprocess.PIPE, text=True)
        other_wine = os.path.join(SOURCE, "build", "other-wine")
        # In a copy of a prefix of the project's, beside it, whose server is this test's alone.
        if host.startswith("wine-10."):
            source, scratch = os.path.join(SOURCE, "build", "wineprefix"), "tmp"
        elif (other.returncode == 0 and other.stdout.split()[-1] == "10" and
              os.path.isfile(os.path.join(other_wine, "prefix", "system.reg"))):
            source, scratch = os.path.join(other_wine, "prefix"), os.path.join("other-wine", "tmp")
        else:
            self.skipTest("no Wine 10 here: neither the host's, nor the other release's made")
        scratch = os.path.join(SOURCE, "build", scratch)
        os.makedirs(scratch, exist_ok=True)
        copy = tempfile.mkdtemp(prefix="vitreon-tmpdir-", dir=scratch)
        try:
            copy_prefix(source, os.path.join(copy, "prefix"))
            if scratch.startswith(other_wine):
                # In the other Wine's session when one runs, else in a sandbox of its own.
                run = [os.path.join(SOURCE, "scripts", "lib", "other-wine.sh"), "run",
                       os.path.relpath(os.path.join(copy, "prefix"), other_wine), "/usr/bin/env",
                       "TMPDIR=/tmp"]
            else:
                run = ["env", f"TMPDIR={self.tmp}", f"WINEPREFIX={os.path.join(copy, 'prefix')}"]
            result = subprocess.run([*run, "bash", "-c", UNDER_COMMON_SH, SOURCE],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=120)
        finally:
            shutil.rmtree(copy, ignore_errors=True)
        self.assertEqual(result.returncode, 7, result.stdout)


if __name__ == "__main__":
    main(TmpdirElsewhere)
