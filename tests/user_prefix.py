"""The scripts and a Wine user's own prefix. Wine users often export WINEPREFIX for their own
programs: ./scripts/run.sh must then run in the project's own prefix under build/, leave the
user's programs running and their registry as it was. A prefix the user names for the project
in VITREON_WINEPREFIX is used, but never stopped, for their programs may be running there too;
one that Wine refuses to start in is named, with Wine's own line, before the program is run.

run.sh is run from a copy of this tree, so that its build and prefix do not disturb the other
tests, which use this tree's build/ meanwhile.

    user_prefix.py SOURCE_DIR
"""

import hashlib
import os
import re
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from desktop import copy_prefix, drop_screen_depth  # noqa: E402
from scratch import ScratchCase, copy_tree, end_wine_server, main, run_sh  # noqa: E402

SOURCE = sys.argv[1]
del sys.argv[1]

SCREEN_DEPTH = b'"ScreenDepth"="32"'
NOBODY = 65534


def users_copy(source, prefix):
    """A prefix of the user's, made from the project's as the end-to-end tests make theirs. The
    project's own ScreenDepth is taken out of it, so that a write of the scripts shows."""
    copy_prefix(source, prefix)
    drop_screen_depth(prefix)


def registry(prefix):
    """The keys and values of the prefix's registry files. Every Wine session stamps the keys it
    opens for writing with the time, and Wine's device set-up writes its drivers' date each time,
    the same values afresh: those stamps are left out, and every value written is kept."""
    digests = {}
    for name in sorted(os.listdir(prefix)):
        if not name.endswith(".reg"):
            continue
        with open(os.path.join(prefix, name), "rb") as f:
            lines = f.read().split(b"\n")
        kept = []
        for line in lines:
            if line.startswith(b"#time=") or line.startswith(b'"DriverDateData"='):
                continue
            if line.startswith(b"["):
                line = re.sub(rb"\] \d+$", b"]", line)
            kept.append(line)
        digests[name] = hashlib.sha256(b"\n".join(kept)).hexdigest()
    return digests


def has_screen_depth(prefix):
    """Whether the scripts' one setting is in the prefix's registry."""
    with open(os.path.join(prefix, "user.reg"), "rb") as f:
        return SCREEN_DEPTH in f.read()


class UsersProgram:
    """wine cmd in a prefix, reading commands from a pipe: a program of the user's that runs
    until it is told to end."""

    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.process = subprocess.Popen(["wine", "cmd"], env=self.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.say("echo vitreon-user-ready")
        if not self.wait_for(b"vitreon-user-ready", 60):
            self.process.kill()
            raise RuntimeError("the user's program did not start")

    def say(self, line):
        self.process.stdin.write(line.encode() + b"\r\n")
        self.process.stdin.flush()

    def wait_for(self, text, timeout):
        seen = b""
        deadline = time.monotonic() + timeout
        while text not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
        return text in seen

    def running(self):
        return self.process.poll() is None

    def end(self):
        """Ends the program, and waits for the prefix's server to end and save the registry."""
        if self.running():
            self.say("exit")
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)


class UserPrefix(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-user-prefix-")
        cls.tree = os.path.join(cls.tmp, "Vitreon")
        copy_tree(SOURCE, cls.tree)
        # The project's own, never the WINEPREFIX of whoever runs the test.
        cls.project_prefix = os.path.join(SOURCE, "build", "wineprefix")

    @classmethod
    def remove_scratch(cls):
        """Ends the servers of the user's prefixes, then removes the temporary folder, after the
        tests or however far they came."""
        if hasattr(cls, "tmp"):
            for prefix in ("user", "named"):
                end_wine_server(os.path.join(cls.tmp, prefix))
        super().remove_scratch()

    def run_sh(self, **env):
        """run.sh in the copy, which must run the program."""
        result = run_sh(self.tree, **env)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Vitreon ran on a virtual desktop", result.stdout)

    def users_prefix(self, name):
        prefix = os.path.join(self.tmp, name)
        users_copy(self.project_prefix, prefix)
        # One session of the user's own first: what Wine writes into a prefix the first time it
        # is used is then in the files already.
        UsersProgram(prefix).end()
        return prefix

    def test_a_wineprefix_of_the_users_is_neither_written_to_nor_stopped(self):
        prefix = self.users_prefix("user")
        before = registry(prefix)
        program = UsersProgram(prefix)
        try:
            self.run_sh(WINEPREFIX=prefix)
            self.assertTrue(program.running(), "run.sh ended the user's program")
            program.say("echo vitreon-user-still-here")
            self.assertTrue(program.wait_for(b"vitreon-user-still-here", 30),
                            "the user's program no longer answers")
        finally:
            program.end()
        self.assertEqual(registry(prefix), before, "run.sh changed the user's registry")
        self.assertTrue(has_screen_depth(os.path.join(self.tree, "build", "wineprefix")),
                        "run.sh did not run in its own prefix")

    def test_a_prefix_named_for_the_project_is_used_but_never_stopped(self):
        prefix = self.users_prefix("named")
        program = UsersProgram(prefix)
        try:
            self.run_sh(WINEPREFIX=os.path.join(self.tmp, "user"), VITREON_WINEPREFIX=prefix)
            self.assertTrue(program.running(), "run.sh ended a program in the named prefix")
        finally:
            program.end()
        self.assertTrue(has_screen_depth(prefix), "run.sh did not run in the named prefix")

    def test_a_named_prefix_wine_refuses_is_told_with_wines_line(self):
        if os.getuid() != 0:
            self.skipTest("only root can give a prefix to another user")
        # A prefix in the scripts' eyes, another user's in Wine's.
        prefix = os.path.join(self.tmp, "refused")
        os.mkdir(prefix)
        with open(os.path.join(prefix, "system.reg"), "w") as f:
            f.write("WINE REGISTRY Version 2\n")
        os.chown(prefix, NOBODY, NOBODY)
        result = run_sh(self.tree, VITREON_WINEPREFIX=prefix)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"Wine did not start in {prefix} (exit code 1): wine: '{prefix}' is not "
                      "owned by you", result.stdout)
        self.assertNotIn("Vitreon ended", result.stdout)


if __name__ == "__main__":
    main(UserPrefix)
