"""./scripts/run.sh tells a program that crashed or ended before it drew from one that ran: it
says so, with Wine's line where Wine reported an unhandled exception, and exits with 1, on a
virtual desktop of its own and on a display the user has (an X server this test starts). On the
virtual desktop, a program that ends by itself, even with 0, once it has shown its frame rate is
told too, and exits with 1. After a first run that must have drawn, the copy's WinMain is given
a first line that fails in each way, and run.sh builds and runs that.

run.sh is run from a copy of this tree, so that its build and prefix do not disturb the other
tests, which use this tree's build/ meanwhile.

    run_crash.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile

from scratch import ScratchCase, copy_tree, end_wine_server, main, run_sh

SOURCE = sys.argv.pop(1)

WINMAIN = "int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int showCommand)\n{\n"

CRASHED = ("Vitreon crashed. Wine said: wine: Unhandled page fault on write access to "
           "0000000000000008")
BEFORE_ITS_WINDOW = "Vitreon ended with exit code 0 before its window showed a frame rate"

# (what the program does, its first line, what run.sh must say on a virtual desktop and on a
# display; None where the case has no row)
CASES = [
    ("writes where nothing is mapped",
     "volatile UINT_PTR address = 8; *reinterpret_cast<volatile int*>(address) = 0;",
     CRASHED, CRASHED),
    ("ends at once with 0, before its window", "return 0;", BEFORE_ITS_WINDOW, BEFORE_ITS_WINDOW),
    # Two seconds after its first frame-rate text, while run.sh would let it run for 30, it closes
    # its window as Esc does, and ends through its own teardown. An ExitProcess from the thread
    # instead was now and then killed by Wine's server on a busy machine (exit code 137).
    ("ends by itself with 0 after its frame rate",
     "CreateThread(nullptr, 0, [](LPVOID) -> DWORD { while (!g_fpsText[0]) Sleep(50); "
     "Sleep(2000); PostMessageW(g_hWnd, WM_CLOSE, 0, 0); return 0; }, nullptr, 0, nullptr);",
     "Vitreon ended by itself with exit code 0 after it showed", None),
]


def start_x_server():
    """An X server on the first free display, as a user's own: the process and its DISPLAY."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


class RunTellsCrash(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vitreon-run-crash-")
        cls.tree = os.path.join(cls.tmp, "Vitreon")
        copy_tree(SOURCE, cls.tree)
        cls.x_server, cls.display = start_x_server()

    @classmethod
    def remove_scratch(cls):
        """Ends the server of the copy's prefix and the X server, then removes the temporary
        folder."""
        if hasattr(cls, "tree"):
            end_wine_server(os.path.join(cls.tree, "build", "wineprefix"))
        if hasattr(cls, "x_server"):
            cls.x_server.terminate()
            cls.x_server.wait()
        super().remove_scratch()

    def test_a_crash_or_an_end_before_the_first_frame_is_told(self):
        ran = run_sh(self.tree)
        self.assertEqual(ran.returncode, 0, ran.stdout)
        self.assertIn("Vitreon ran on a virtual desktop (", ran.stdout)
        main = os.path.join(self.tree, "src", "app", "main.cpp")
        with open(main) as f:
            source = f.read()
        self.assertIn(WINMAIN, source)
        for what, first, *said_where in CASES:
            with open(main, "w") as f:
                f.write(source.replace(WINMAIN, f"{WINMAIN}    {first}\n"))
            for where, said, env in zip(("virtual desktop", "display"), said_where,
                                        ({"VITREON_RUN_SECONDS": "30"}, {"DISPLAY": self.display})):
                if said is None:
                    continue
                with self.subTest(what, on=where):
                    result = run_sh(self.tree, **env)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(said, result.stdout)
                    self.assertNotIn("Vitreon ran", result.stdout)


if __name__ == "__main__":
    main(RunTellsCrash)
