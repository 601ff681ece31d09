"""./scripts/run.sh tells a program that crashed or ended before it drew from one that ran: it
says so, with Wine's line where Wine reported an unhandled exception, and exits with 1. After a
first run that must have drawn, the copy's WinMain is given a first line that fails in each way,
and run.sh builds and runs that.

run.sh is run from a copy of this tree, so that its build and prefix do not disturb the other
tests, which use this tree's build/ meanwhile.

    run_crash.py SOURCE_DIR
"""

import os
import sys
import tempfile

from scratch import ScratchCase, copy_tree, end_wine_server, main, run_sh

SOURCE = sys.argv.pop(1)

WINMAIN = "int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int showCommand)\n{\n"

# (what the program does, its first line, what run.sh must say)
CASES = [
    ("writes where nothing is mapped",
     "volatile UINT_PTR address = 8; *reinterpret_cast<volatile int*>(address) = 0;",
     "Vitreon crashed. Wine said: wine: Unhandled page fault on write access to "
     "0000000000000008"),
    ("ends at once with 0, before its window", "return 0;",
     "Vitreon ended with exit code 0 before its window showed a frame rate"),
]


class RunTellsCrash(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-run-crash-")
        cls.tree = os.path.join(cls.tmp, "Vitreon")
        copy_tree(SOURCE, cls.tree)

    @classmethod
    def remove_scratch(cls):
        """Ends the server of the copy's prefix, then removes the temporary folder."""
        if hasattr(cls, "tree"):
            end_wine_server(os.path.join(cls.tree, "build", "wineprefix"))
        super().remove_scratch()

    def test_a_crash_or_an_end_before_the_first_frame_is_told(self):
        ran = run_sh(self.tree)
        self.assertEqual(ran.returncode, 0, ran.stdout)
        self.assertIn("Vitreon ran on a virtual desktop (", ran.stdout)
        main = os.path.join(self.tree, "src", "app", "main.cpp")
        with open(main) as f:
            source = f.read()
        self.assertIn(WINMAIN, source)
        for what, first, said in CASES:
            with self.subTest(what):
                with open(main, "w") as f:
                    f.write(source.replace(WINMAIN, f"{WINMAIN}    {first}\n"))
                result = run_sh(self.tree)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(said, result.stdout)
                self.assertNotIn("Vitreon ran", result.stdout)


if __name__ == "__main__":
    main(RunTellsCrash)
