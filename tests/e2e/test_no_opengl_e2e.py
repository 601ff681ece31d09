"""The real vitreon.exe on a virtual display that has no OpenGL at all: it must end by itself
with exit code 0, and no window of it may ever become visible.

Wine maps a layered window only once it has had its first UpdateLayeredWindow, so from outside a
window shown too early would still stay unmapped until a frame reached it; what this test sees is
what the user would: whether anything of the program ever appears."""

import sys
import time
import unittest

from desktop import Desktop, wait_exit

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"


class NoOpenGLEndToEnd(unittest.TestCase):
    def test_ends_by_itself_with_zero_and_never_shows_a_window(self):
        with Desktop(gl=False) as desktop:
            self.assertNotIn("GLX", desktop.x("xdpyinfo").split(),
                             "the display still offers OpenGL")
            program = desktop.start_vitreon(EXE)

            # Its X windows are looked for afresh on every pass, as Wine may replace them; any
            # that is viewable, even for one pass, is a window shown (a box would be one too).
            shown = set()
            deadline = time.monotonic() + 30
            while program.poll() is None and time.monotonic() < deadline:
                for window in desktop.find_windows():
                    if desktop.geometry(window)["viewable"]:
                        shown.add(window)
                time.sleep(0.02)

            self.assertEqual(wait_exit(program, 5), 0, "it did not end by itself with 0")
            self.assertEqual(shown, set(), "a window of it was shown")


if __name__ == "__main__":
    unittest.main()
