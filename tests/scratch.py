"""What the tests that copy the tree or make large scratch folders share: a copy of the source
tree without what the builds make, and a scratch folder that goes with its test class however
the run ends."""

import os
import shutil
import unittest


def copy_tree(source, copy):
    """Copies the source tree to copy without its builds, its releases, its git folder and
    Python's caches."""
    shutil.copytree(source, copy, symlinks=True,
                    ignore=lambda directory, names: [
                        name for name in names
                        if (os.path.samefile(directory, source) and
                            name in {"build", "dist", ".git"}) or name == "__pycache__"])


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
