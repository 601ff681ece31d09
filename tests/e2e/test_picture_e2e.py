"""The picture the real vitreon.exe puts on a painted virtual desktop, judged from screenshots as
a user would see it: the cube over the desktop, the mouse passing through its surroundings, a
drag that carries it, its frame rate, and Esc."""

import sys
import time
import unittest

from desktop import SIZE, Desktop, fps_of, is_desktop, shoot_cube_over_desktop, wait_exit

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"


class PictureEndToEnd(unittest.TestCase):
    def test_picture_drag_and_exit(self):
        with Desktop() as desktop:
            program = desktop.start_vitreon(EXE)

            def frame_rate(w):
                return fps_of(desktop.title(w)) or 0

            window = desktop.wait_for_window(lambda w: frame_rate(w) > 0, timeout=15)
            self.assertIsNotNone(window, "the text never became 'N FPS' with N > 0")
            desktop.assert_driver(self, program)
            self.assertEqual(desktop.geometry(window)["depth"], 32,
                             "per-pixel alpha needs a 32-bit visual")

            rows = shoot_cube_over_desktop(
                self, lambda: desktop.screenshot(0, 0, 2 * SIZE, 2 * SIZE, name="start.png")[1],
                0, 0, "at the start")
            for x, y in ((SIZE + 20, 20), (20, SIZE + 20), (2 * SIZE - 1, 2 * SIZE - 1)):
                self.assertTrue(is_desktop(rows[y][x]), f"beside the window at {x}, {y}")

            # Where the window is transparent the pointer is over what lies below it, here the
            # desktop itself, and a drag from there leaves the window where it is. Over the cube
            # the pointer is over a window.
            root = desktop.root_window()
            desktop.mouse_move(4, 4)
            self.assertEqual(desktop.window_under_pointer(), root)
            desktop.mouse_move(128, 128)
            self.assertNotEqual(desktop.window_under_pointer(), root)
            desktop.drag(4, 4, 204, 104)
            time.sleep(0.3)
            stayed = desktop.wait_for_window(lambda w: frame_rate(w) > 0)
            self.assertEqual((desktop.geometry(stayed)["x"], desktop.geometry(stayed)["y"]),
                             (0, 0), "a drag from a transparent pixel moved the window")

            # A drag from the middle of the cube carries the window, and the frames after it are
            # drawn at the new place: the cube keeps turning there.
            desktop.drag(128, 128, 428, 328)
            moved = desktop.wait_for_window(
                lambda w: frame_rate(w) > 0 and desktop.geometry(w)["x"] > 0, timeout=5)
            self.assertIsNotNone(moved, "the window did not move")
            geometry = desktop.geometry(moved)
            self.assertLessEqual(abs(geometry["x"] - 300), 2, geometry)
            self.assertLessEqual(abs(geometry["y"] - 200), 2, geometry)
            x, y = geometry["x"], geometry["y"]

            def shot_at_new_place():
                return desktop.screenshot(x, y, SIZE, SIZE, name="moved.png")[1]

            time.sleep(0.2)
            before = shoot_cube_over_desktop(self, shot_at_new_place, 0, 0, "after the drag")
            time.sleep(0.3)
            after = shoot_cube_over_desktop(self, shot_at_new_place, 0, 0, "a moment later")
            changed = sum(p != q for r1, r2 in zip(before, after) for p, q in zip(r1, r2))
            self.assertGreater(changed, 1000, "the cube stopped turning after the drag")
            _, old_place = desktop.screenshot(0, 0, SIZE, SIZE, name="old-place.png")
            self.assertTrue(all(is_desktop(p) for row in old_place for p in row),
                            "the cube was left behind at the old place")

            # The rate is real: frames keep coming, tick after tick.
            rates = []
            for _ in range(2):
                time.sleep(1.1)
                rates.append(frame_rate(moved))
            self.assertTrue(all(0 < rate < 100000 for rate in rates), rates)

            # Esc as a real key press, once a click on the cube has given the window the focus.
            desktop.press_escape_on(x + 128, y + 128)
            self.assertEqual(wait_exit(program, 15), 0)


if __name__ == "__main__":
    unittest.main()
