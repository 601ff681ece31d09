"""The real vitreon.exe in a prefix at Wine's default screen depth, 24, where a user's prefix
stands unless they set it: the cube shows and turns there for some seconds, and its close meets
only the fault that docs/platform-faults.md documents for that depth on Wine's own WGL."""

import subprocess
import sys
import time
import unittest

from desktop import DRIVER, SIZE, Desktop, fps_of, shoot_cube_over_desktop

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"

# What Xlib prints as it ends the program for the pbuffer's flush at the close, on Wine's WGL.
DEPTH_24_FAULT = ("BadMatch", "X_ShmPutImage")


class Depth24EndToEnd(unittest.TestCase):
    def test_cube_shows_at_depth_24_and_closes_as_documented(self):
        with Desktop(default_depth=True) as desktop:
            program = desktop.start_vitreon(EXE)

            def frame_rate(w):
                return fps_of(desktop.title(w)) or 0

            window = desktop.wait_for_window(lambda w: frame_rate(w) > 0, timeout=15)
            if window is None and program.poll() is not None:
                self.fail(f"the program ended with {program.returncode} before it showed a "
                          f"frame: {program.stderr.read().decode(errors='replace')[-2000:]}")
            self.assertIsNotNone(window, "the text never became 'N FPS' with N > 0")
            desktop.assert_driver(self, program)

            # Judged for some seconds, each shot apart from the last: a fault that comes with the
            # first flush of the pbuffer to X ends the program within the first frames.
            previous = None
            for when in ("at the start", "a second later", "two seconds later",
                         "three seconds later"):
                rows = shoot_cube_over_desktop(
                    self, lambda: desktop.screenshot(0, 0, SIZE, SIZE, name="shot.png")[1],
                    0, 0, when)
                self.assertIsNone(program.poll(), f"the program ended {when}")
                if previous is not None:
                    changed = sum(p != q for r1, r2 in zip(previous, rows)
                                  for p, q in zip(r1, r2))
                    self.assertGreater(changed, 1000, f"the cube stopped turning {when}")
                previous = rows
                time.sleep(1)
            self.assertGreater(frame_rate(window), 0, "the frames stopped")

            desktop.press_escape_on(128, 128)
            try:
                code = program.wait(timeout=15)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                self.fail("Esc did not end the program")
            errors = program.stderr.read().decode(errors="replace")
            if DRIVER == "wine" and code == 1 and all(word in errors for word in DEPTH_24_FAULT):
                return
            self.assertEqual(code, 0, errors[-2000:])


if __name__ == "__main__":
    unittest.main()
