"""The release archive, made by scripts/release.sh as whoever makes a release would make it, from
this tree taken as one commit: a throwaway clone whose HEAD holds exactly this tree's files, its
uncommitted changes (a developer's, mid-change) committed there, so that the archive's exe is
built from the sources of the exe under test. Two clones of that one commit, in different
folders, with other file times, umask and time zone, and one run after the other, must give the
same bytes; the exe inside must be the exe under test; the checksums must pass where a user
unpacks the archive; and the exe unpacked into a new folder must draw the cube and end with 0 on
Esc. Nothing is written into this tree: the other tests are using its build/ and dist/.

    release_archive.py SOURCE_DIR VITREON_EXE VERSION
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from desktop import Desktop, assert_cube_over_desktop, fps_of, wait_exit  # noqa: E402

SOURCE, EXE, VERSION = sys.argv[1:4]
del sys.argv[1:4]

ARCHIVE = f"vitreon-{VERSION}-windows-x64.zip"
DIRTY_ARCHIVE = f"vitreon-{VERSION}-dirty-windows-x64.zip"
ENTRIES = ["vitreon.exe", "README.txt", "LICENSE"]
# A commit needs an author; the clones are thrown away.
GIT_IDENTITY = ["-c", "user.name=Release test", "-c", "user.email=release-test@invalid"]


def run(args, cwd=None, env=None, umask=None, timeout=60):
    """Runs a command and returns (exit code, what it printed on either stream)."""
    result = subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout,
                            preexec_fn=None if umask is None else lambda: os.umask(umask))
    return result.returncode, result.stdout


def git(folder, *args):
    code, out = run(["git", *GIT_IDENTITY, "-C", folder, *args])
    if code != 0:
        raise RuntimeError(f"git {' '.join(args)} in {folder} failed:\n{out}")
    return out.strip()


def snapshot(source, folder):
    """A clone of source whose HEAD holds source's working tree as it is: source's own commit when
    nothing is changed, else one more commit on top of it with the changes."""
    code, out = run(["git", "clone", "-q", "--no-checkout", "--shared", source, folder])
    if code != 0:
        raise RuntimeError(f"git clone of {source} failed:\n{out}")
    git(folder, "reset", "-q", git(source, "rev-parse", "HEAD"))

    # The build outputs are not sources, and the other tests write into them meanwhile.
    def outputs(directory, names):
        top = {"build", "dist", ".git"} if os.path.samefile(directory, source) else set()
        return [name for name in names if name in top or name == "__pycache__"]

    shutil.copytree(source, folder, symlinks=True, ignore=outputs, dirs_exist_ok=True)
    git(folder, "add", "-A")
    if git(folder, "status", "--porcelain"):
        git(folder, "commit", "-q", "-m", "The tree under test, with its uncommitted changes")


def clone(source, folder, umask=None):
    code, out = run(["git", "clone", "-q", "--shared", source, folder], umask=umask)
    if code != 0:
        raise RuntimeError(f"git clone of {source} failed:\n{out}")


def release(folder, **kwargs):
    return run([os.path.join(folder, "scripts", "release.sh")], cwd=folder, timeout=240,
               **kwargs)


def dist_files(folder):
    dist = os.path.join(folder, "dist")
    return sorted(os.listdir(dist)) if os.path.isdir(dist) else []


def read(path):
    with open(path, "rb") as f:
        return f.read()


def crlf(path):
    return read(path).replace(b"\n", b"\r\n")


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-release-")
        cls.first = os.path.join(cls.tmp, "first")
        cls.second = os.path.join(cls.tmp, "second")
        snapshot(SOURCE, cls.first)
        cls.commit = git(cls.first, "rev-parse", "HEAD")
        cls.commit_time = int(git(cls.first, "log", "-1", "--format=%ct"))
        cls.first_run = release(cls.first)

        # The same commit elsewhere and later, its files of another age (2001) and mode (umask
        # 077), and the clock 14 hours ahead of UTC.
        clone(cls.first, cls.second, umask=0o077)
        for directory, folders, names in os.walk(cls.second):
            if ".git" in folders:
                folders.remove(".git")
            for name in names:
                os.utime(os.path.join(directory, name), (981173106, 981173106))
        cls.second_run = release(cls.second, umask=0o077, env=dict(os.environ, TZ="XYZ-14"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def dist(self, folder, name):
        return os.path.join(folder, "dist", name)

    def assert_released(self, folder, result):
        code, out = result
        self.assertEqual(code, 0, f"release.sh failed in {folder}:\n{out}")
        self.assertEqual(dist_files(folder), ["SHA256SUMS", ARCHIVE], out)
        self.assertNotIn("uncommitted", out)

    def test_two_runs_from_one_commit_give_the_same_bytes(self):
        self.assert_released(self.first, self.first_run)
        self.assert_released(self.second, self.second_run)
        for name in (ARCHIVE, "SHA256SUMS"):
            self.assertEqual(read(self.dist(self.first, name)), read(self.dist(self.second, name)),
                             f"{name} differs between the two runs")

    def test_the_archive_holds_the_exe_under_test_the_license_and_a_readme(self):
        self.assert_released(self.first, self.first_run)
        with zipfile.ZipFile(self.dist(self.first, ARCHIVE)) as archive:
            self.assertEqual(archive.namelist(), ENTRIES)
            self.assertEqual(archive.read("vitreon.exe"), read(EXE),
                             "the archive's vitreon.exe is not the exe under test")
            self.assertEqual(archive.read("LICENSE"), crlf(os.path.join(SOURCE, "LICENSE")))
            readme = archive.read("README.txt")
        self.assertNotIn(b"@", readme, "a placeholder of README.txt was left")
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""), "README.txt has a bare LF")
        for fact in (f"Vitreon {VERSION}", self.commit, ARCHIVE, "WGL_ARB_pbuffer",
                     "WGL_ARB_pixel_format", "Esc", "SHA256SUMS"):
            self.assertIn(fact.encode(), readme)

    def test_no_entry_carries_the_makers_time_owner_or_permissions(self):
        """What the two runs could share by chance, being on one machine: the same owner, umask
        or clock second."""
        self.assert_released(self.first, self.first_run)
        path = self.dist(self.first, ARCHIVE)
        commit_time = time.gmtime(self.commit_time)[:6]
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(archive.comment, b"")
            entries = archive.infolist()
        data = read(path)
        for entry in entries:
            with self.subTest(entry=entry.filename):
                # The zip format keeps times to the even second.
                self.assertEqual(entry.date_time, commit_time[:5] + (commit_time[5] // 2 * 2,))
                self.assertEqual((entry.create_system, entry.external_attr), (0, 0x20))
                self.assertEqual(entry.extra, b"", "the central directory has an extra field")
                local_extra = struct.unpack_from("<H", data, entry.header_offset + 28)[0]
                self.assertEqual(local_extra, 0, "the local header has an extra field")

    def test_the_checksums_pass_where_a_user_unpacks_the_archive(self):
        self.assert_released(self.first, self.first_run)
        downloads = os.path.join(self.tmp, "checked")
        os.mkdir(downloads)
        for name in (ARCHIVE, "SHA256SUMS"):
            shutil.copy(self.dist(self.first, name), downloads)
        with zipfile.ZipFile(os.path.join(downloads, ARCHIVE)) as archive:
            archive.extractall(downloads)
        code, out = run(["sha256sum", "-c", "SHA256SUMS"], cwd=downloads)
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(out.splitlines()), sorted([f"{ARCHIVE}: OK", "vitreon.exe: OK"]))

    def test_the_unpacked_exe_draws_the_cube_and_closes_on_escape(self):
        self.assert_released(self.first, self.first_run)
        with Desktop() as desktop:
            unpacked = os.path.join(desktop.tmp, "Vitreon")
            with zipfile.ZipFile(self.dist(self.first, ARCHIVE)) as archive:
                archive.extractall(unpacked)
            program = desktop.start_vitreon("vitreon.exe", cwd=unpacked)
            window = desktop.wait_for_window(lambda w: (fps_of(desktop.title(w)) or 0) > 0,
                                             timeout=15)
            self.assertIsNotNone(window, "the unpacked exe drew no frames")
            _, rows = desktop.screenshot(0, 0, 256, 256, name="unpacked.png")
            assert_cube_over_desktop(self, rows, 0, 0, "run from the unpacked archive")

            desktop.press_escape_on(128, 128)
            self.assertEqual(wait_exit(program, 15), 0)

    def test_a_tree_with_uncommitted_changes_gives_a_dirty_archive_and_says_so(self):
        folder = os.path.join(self.tmp, "changed")
        clone(self.first, folder)
        with open(os.path.join(folder, "CHANGELOG.md"), "a") as changelog:
            changelog.write("\n- Something not yet committed.\n")
        code, out = release(folder)
        self.assertEqual(code, 0, out)
        self.assertIn(f"uncommitted changes: the archive is named {DIRTY_ARCHIVE}", out)
        self.assertEqual(dist_files(folder), ["SHA256SUMS", DIRTY_ARCHIVE])
        sums = read(self.dist(folder, "SHA256SUMS")).decode()
        self.assertIn(f"  {DIRTY_ARCHIVE}\n", sums)
        with zipfile.ZipFile(self.dist(folder, DIRTY_ARCHIVE)) as archive:
            self.assertIn(b"not committed", archive.read("README.txt"))

    def test_a_version_without_a_changelog_entry_is_refused(self):
        folder = os.path.join(self.tmp, "unlogged")
        clone(self.first, folder)
        cmake_lists = os.path.join(folder, "CMakeLists.txt")
        text = read(cmake_lists).decode()
        self.assertIn(f"project(Vitreon VERSION {VERSION} ", text)
        with open(cmake_lists, "w") as f:
            f.write(text.replace(f"project(Vitreon VERSION {VERSION} ",
                                 "project(Vitreon VERSION 9.8.7 "))
        code, out = release(folder)
        self.assertNotEqual(code, 0, out)
        self.assertIn("CHANGELOG.md has no entry for 9.8.7", out)
        self.assertEqual(dist_files(folder), [])


if __name__ == "__main__":
    unittest.main()
