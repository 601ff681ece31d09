"""What the tests that copy the tree or make large scratch folders share: a copy of the source
tree without what the builds make, run.sh run in such a copy, the end of a Wine server the test
started, and a scratch folder that goes with its test class however the run ends."""

import os
import shutil
import subprocess
import unittest


def copy_tree(source, copy):
    """Copies the source tree to copy without its builds, its releases, its git folder and
    Python's caches."""
    shutil.copytree(source, copy, symlinks=True,
                    ignore=lambda directory, names: [
                        name for name in names
                        if (os.path.samefile(directory, source) and
                            name in {"build", "dist", ".git"}) or name == "__pycache__"])


def run_sh(tree, **env):
    """The copy's scripts/run.sh as a user runs it with no display, for a few seconds on a
    virtual desktop of its own, with none of the caller's prefixes, unless env names a display,
    a prefix or the seconds: its result, with what it printed on either stream."""
    run_env = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "WINEPREFIX", "VITREON_WINEPREFIX")}
    run_env.update({"VITREON_RUN_SECONDS": "2", **env})
    return subprocess.run([os.path.join(tree, "scripts", "run.sh")], cwd=tree, env=run_env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=900)


def end_wine_server(prefix):
    """Ends the Wine server of a prefix the test made, and with it every process in that
    prefix."""
    subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30, env=dict(os.environ, WINEPREFIX=prefix))


class ScratchCase(unittest.TestCase):
    """A test class whose set-up makes its scratch folder, cls.tmp. remove_scratch removes it,
    and a class that starts more (servers, agents) ends them there first."""

    @classmethod
    def tearDownClass(cls):
        cls.remove_scratch()

    @classmethod
    def remove_scratch(cls):
        if hasattr(cls, "tmp"):
            shutil.rmtree(cls.tmp, ignore_errors=True)


def main(case):
    """Runs the tests, and removes the case's scratch folder however they end: unittest skips
    tearDownClass when a set-up fails or a run is interrupted (Ctrl-C)."""
    try:
        unittest.main()
    finally:
        case.remove_scratch()
