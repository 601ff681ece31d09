"""scripts/other-host.sh's verdicts, which CI acts on, without making its system: its screenshot
judgement (scripts/lib/cube_in_shot.py) on a real shot of the cube and on made-up ones painted
with ImageMagick, and its exit 3 ("cannot be checked here", which CI lets pass) on a machine
where user namespaces are forbidden. That machine is this one with the namespaces' limit spent in
a namespace of its own, which has no network either. Plain Python and bash: no Wine.

Usage: other_host_cases.py SOURCE_DIR"""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
del sys.argv[1:]
JUDGE = os.path.join(SOURCE_DIR, "scripts", "lib", "cube_in_shot.py")
OTHER_HOST = os.path.join(SOURCE_DIR, "scripts", "other-host.sh")
REAL_SHOT = os.path.join(SOURCE_DIR, "docs", "vitreon.png")
DESKTOP = "#3366cc"


def squares(*fills):
    """ImageMagick's drawing of squares side by side along the top, each (colour, width, height)."""
    drawn = []
    x = 0
    for colour, width, height in fills:
        drawn += ["-fill", colour, "-draw", f"rectangle {x},0 {x + width - 1},{height - 1}"]
        x += width
    return drawn


# (what the case shows, the shot: a file, or what to paint on run.sh's 512 x 512 blue desktop,
# whether the cube is in it, and what the verdict's line says)
SHOTS = [
    ("a real shot of the cube", REAL_SHOT, True, "The cube is in run.sh's screenshot"),
    ("the desktop alone", [], False, "(0 black, 0 white pixels, against 5000 of each)"),
    ("dark pixels alone", squares(("black", 200, 200)), False, "(40000 black, 0 white"),
    ("lit white checks alone", squares(("#d0d0d0", 200, 200)), False, "(0 black, 40000 white"),
    ("5000 of each", squares(("black", 100, 50), ("#c8c8c8", 100, 50)), True,
     "(5000 black, 5000 white pixels)"),
    ("one white pixel short", squares(("black", 100, 50), ("#c8c8c8", 100, 49),
                                      ("#c8c8c8", 99, 1)), False, "(5000 black, 4999 white"),
    ("checks of a tinted light, not white", squares(("black", 150, 150), ("#b4c0e6", 150, 150)),
     False, "(22500 black, 0 white"),
    ("checks of a dim grey, not lit", squares(("black", 150, 150), ("#707070", 150, 150)), False,
     "(22500 black, 0 white"),
    ("no shot at all", "missing.png", False, "cannot be read"),
]

# Spends the user namespaces' limit in a namespace of its own, then runs the command in a user
# namespace as the caller's own ids: any namespace it tries to make fails with ENOSPC.
FORBIDDEN = ('echo 1 >/proc/sys/user/max_user_namespaces && '
             'exec unshare --user --map-user="$1" --map-group="$2" "${@:3}"')


class OtherHost(unittest.TestCase):
    def test_the_screenshot_verdict(self):
        for what, shot, cube, said in SHOTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                if isinstance(shot, list):
                    path = os.path.join(tmp, "screenshot.png")
                    subprocess.run(["convert", "-size", "512x512", f"xc:{DESKTOP}", *shot, path],
                                   check=True, timeout=60)
                else:
                    path = os.path.join(tmp, shot)
                run = subprocess.run([sys.executable, JUDGE, path], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, timeout=60)
                self.assertEqual(run.returncode, 0 if cube else 1, run.stdout)
                self.assertIn(said, run.stdout)
                self.assertEqual(len(run.stdout.splitlines()), 1, run.stdout)

    def test_a_machine_without_user_namespaces_cannot_check_and_exits_3(self):
        with tempfile.TemporaryDirectory() as repo:
            subprocess.run(["git", "init", "-q", repo], check=True)
            subprocess.run(["git", "-C", repo, "-c", "user.name=a", "-c", "user.email=a@b",
                            "commit", "-q", "--allow-empty", "-m", "one"], check=True)
            command = ["bash", OTHER_HOST, repo]
            forbidden = ["unshare", "--user", "--map-root-user", "--net", "--mount", "--pid",
                         "--fork", "--mount-proc", "bash", "-c", FORBIDDEN, "-",
                         str(os.getuid()), str(os.getgid()), *command]
            # A machine that forbids them already is such a machine as it is.
            spent = subprocess.run(["unshare", "--user", "--map-root-user", "true"],
                                   stderr=subprocess.DEVNULL).returncode == 0
            if spent:
                command = forbidden
            run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
        self.assertIn("other-host: the other host cannot be checked here: ", run.stderr)
        known = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "lib", "debian-release.sh"),
                                "other"], stdout=subprocess.DEVNULL).returncode == 0
        if known and spent:
            self.assertIn("this user cannot make a user namespace (unshare: unshare failed: No "
                          "space left on device)", run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
