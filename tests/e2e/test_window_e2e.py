"""The real vitreon.exe on a virtual desktop: its window as X sees it, its frame-rate text, and
its exit through a real Esc key press."""

import sys
import unittest

from desktop import DRIVER, WINE, Desktop, fps_of, wait_exit

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"


class WindowEndToEnd(unittest.TestCase):
    def test_window_title_rate_and_exit(self):
        with Desktop() as desktop:
            program = desktop.start_vitreon(EXE)

            # Before the first tick the text is the title given at creation; the X window may
            # still be the unmapped one Wine makes before the first layered update.
            first = desktop.wait_for_window(lambda w: desktop.title(w) is not None,
                                            visible_only=False)
            self.assertIsNotNone(first, "no window appeared")
            titles = {desktop.title(w) for w in desktop.find_windows()}
            self.assertIn("Vitreon Demo", titles)

            # The first tick, a second after creation, already counts frames: the first rate
            # shown is above 0.
            window = desktop.wait_for_window(lambda w: fps_of(desktop.title(w)) is not None,
                                             timeout=10)
            self.assertIsNotNone(window, "the text never became 'N FPS'")
            rate = fps_of(desktop.title(window))
            if DRIVER == "mesa" and rate == 0:
                # The timer starts with the window, before the set-up chain, and a tick with no
                # frame before it shows 0. Mesa's driver over softpipe takes about half a second
                # to set up here (its first tick counted 15 to 21 frames against 26 to 37 in the
                # next; Wine's lost about a tenth of its first second), and with some forty Wine
                # processes starting at once it once took longer than the first second. The
                # tick after it must count frames.
                window = desktop.wait_for_window(lambda w: (fps_of(desktop.title(w)) or 0) > 0,
                                                 timeout=3)
                self.assertIsNotNone(window, "the second tick counted no frames either")
                rate = fps_of(desktop.title(window))
            self.assertGreater(rate, 0)
            desktop.assert_driver(self, program)

            geometry = desktop.geometry(window)
            self.assertEqual((geometry["x"], geometry["y"]), (0, 0))
            self.assertEqual((geometry["width"], geometry["height"]), (256, 256))
            self.assertTrue(geometry["viewable"])
            if WINE == 8:
                self.assertIn("_NET_WM_STATE_ABOVE", desktop.net_wm_state(window))
            # Wine 10 leaves a topmost window's _NET_WM_STATE unset on a desktop with no window
            # manager, where nothing acts on it: it no longer writes the property itself, and
            # sends the root no state message either (xev on the root saw none). Under openbox
            # the window has _NET_WM_STATE_ABOVE on Wine 10 too.

            # Esc as a real key press reaches the window once a click on the cube has given it
            # the focus.
            desktop.press_escape_on(128, 128)
            self.assertEqual(wait_exit(program, 15), 0)


if __name__ == "__main__":
    unittest.main()
