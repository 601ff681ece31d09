"""Every file directly in scripts/ is a command a person may run: asked for -h or --help, in a
copy of the tree, it prints its usage and exits with 0, and changes nothing in the tree, the
caller's home or the temporary folder. No Wine, no display: plain bash on a copy."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scratch import ScratchCase, copy_tree, main  # noqa: E402

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else ".")


def snapshot(folder):
    """Every file and folder below folder, with what a change to it would alter."""
    seen = {}
    for directory, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            seen[os.path.relpath(path, folder)] = (status.st_mode, status.st_size,
                                                   status.st_mtime_ns)
    return seen


class Help(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-help-")
        cls.tree = os.path.join(cls.tmp, "tree")
        copy_tree(SOURCE, cls.tree)
        cls.commands = sorted(name for name in os.listdir(os.path.join(cls.tree, "scripts"))
                              if os.path.isfile(os.path.join(cls.tree, "scripts", name)))

    def test_every_file_in_scripts_is_a_command(self):
        for name in self.commands:
            with self.subTest(name):
                self.assertTrue(os.access(os.path.join(self.tree, "scripts", name), os.X_OK),
                                f"scripts/{name} is no command: a file a person never runs "
                                f"belongs in scripts/lib/")

    def test_help_prints_usage_and_changes_nothing(self):
        home = os.path.join(self.tmp, "home")
        temporary = os.path.join(self.tmp, "temporary")
        for name in self.commands:
            for flag in ("-h", "--help"):
                with self.subTest(command=name, flag=flag):
                    os.makedirs(home, exist_ok=True)
                    os.makedirs(temporary, exist_ok=True)
                    before = snapshot(self.tree)
                    env = {name_: value for name_, value in os.environ.items()
                           if not name_.startswith("VITREON_")}
                    env.update(HOME=home, TMPDIR=temporary)
                    # From another folder, as a person may call it.
                    result = subprocess.run([os.path.join(self.tree, "scripts", name), flag],
                                            cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            text=True, timeout=60)
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertTrue(result.stdout.startswith(f"Usage: scripts/{name}"),
                                    result.stdout)
                    self.assertEqual(snapshot(self.tree), before,
                                     f"scripts/{name} {flag} changed the tree")
                    self.assertEqual(os.listdir(home), [], f"scripts/{name} {flag} wrote in HOME")
                    self.assertEqual(os.listdir(temporary), [],
                                     f"scripts/{name} {flag} wrote in TMPDIR")


if __name__ == "__main__":
    main(Help)
