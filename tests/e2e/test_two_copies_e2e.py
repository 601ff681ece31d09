"""Two copies of the real vitreon.exe on one desktop: both draw their cube and count their frames,
each can be dragged and closed on its own, and both end with 0."""

import sys
import time
import unittest

from desktop import SIZE, Desktop, fps_of, shoot_cube_over_desktop, wait_exit

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"

MOVED_TO = (600, 400)


class TwoCopiesEndToEnd(unittest.TestCase):
    def rate_windows(self, desktop):
        """The program's X windows that show a rate above 0, by the pid of the process that owns
        each one."""
        windows = {}
        for window in desktop.find_windows(visible_only=True):
            if (fps_of(desktop.title(window)) or 0) > 0:
                pid = desktop.x("xprop", "-id", str(window), "_NET_WM_PID").rpartition(" = ")[2]
                if pid.strip().isdigit():
                    windows[int(pid)] = window
        return windows

    def wait_for_rates(self, desktop, pids, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.rate_windows(desktop)
            if set(pids) <= set(windows):
                return windows
            time.sleep(0.1)
        self.fail(f"not every copy shows 'N FPS' with N > 0: {self.rate_windows(desktop)}")

    def assert_turning_cube(self, desktop, x, y, when=""):
        """The copy at (x, y) shows the whole picture, the desktop at its corners and the cube's
        checks in the middle, in two shots a moment apart that differ."""
        def shot():
            return desktop.screenshot(x, y, SIZE, SIZE, name="copy.png")[1]

        what = f"the copy at {x}, {y}{when}"
        before = shoot_cube_over_desktop(self, shot, 0, 0, what)
        time.sleep(0.5)
        after = shoot_cube_over_desktop(self, shot, 0, 0, f"{what}, a moment later")
        self.assertNotEqual(before, after, f"the cube at {x}, {y} does not turn")

    def test_two_copies_draw_and_end_with_zero(self):
        with Desktop() as desktop:
            first = desktop.start_vitreon(EXE)
            self.wait_for_rates(desktop, [first.pid])
            second = desktop.start_vitreon(EXE)
            windows = self.wait_for_rates(desktop, [first.pid, second.pid])
            desktop.assert_driver(self, first)
            desktop.assert_driver(self, second)

            # Both start at the top-left corner; the one on top is dragged away by its cube.
            for pid in (first.pid, second.pid):
                geometry = desktop.geometry(windows[pid])
                self.assertEqual((geometry["x"], geometry["y"]), (0, 0))
            desktop.drag(128, 128, MOVED_TO[0] + 128, MOVED_TO[1] + 128)
            time.sleep(0.5)
            windows = self.wait_for_rates(desktop, [first.pid, second.pid])
            places = {pid: (desktop.geometry(w)["x"], desktop.geometry(w)["y"])
                      for pid, w in windows.items()}
            self.assertEqual(sorted(places.values()), [(0, 0), MOVED_TO], places)
            moved = first if places[first.pid] == MOVED_TO else second
            stayed = second if moved is first else first

            # Each shows a turning cube where it now stands.
            self.assert_turning_cube(desktop, 0, 0)
            self.assert_turning_cube(desktop, *MOVED_TO)

            # Esc on one ends that copy alone; the other goes on drawing until its own Esc.
            desktop.press_escape_on(MOVED_TO[0] + 128, MOVED_TO[1] + 128)
            self.assertEqual(wait_exit(moved, 15), 0)
            self.assertIsNone(stayed.poll(), "the other copy ended too")
            self.assert_turning_cube(desktop, 0, 0, ", once the other has ended")

            desktop.press_escape_on(128, 128)
            self.assertEqual(wait_exit(stayed, 15), 0)


if __name__ == "__main__":
    unittest.main()
