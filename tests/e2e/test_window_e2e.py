"""The real vitreon.exe on a virtual desktop: its window as X and a window manager see it (on top,
and listed where the desktop lists its windows), as another program finds it (by its class), its
frame-rate text, and its exit through a real Esc key press and a real Alt+F4."""

import os
import re
import sys
import time
import unittest

from desktop import WINE, Desktop, fps_of, wait_exit

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"
# The helper that looks for a window by its class with FindWindowW, built with the tests; by
# hand, the one in the build's tests folder, and any further arguments go to unittest.
FIND_WINDOW = (sys.argv.pop(1) if len(sys.argv) > 1 and sys.argv[1].endswith(".exe") else
               os.path.join(os.path.dirname(EXE), "tests", "find_window.exe"))
# The name other programs find the window by: FindWindowW, automation, a script that closes it.
WINDOW_CLASS = "VitreonClass"

# What a taskbar or a pager reads to leave a window out: Wine asks for both states for a tool
# window. A window type other than normal, or being transient for another window, leaves it out
# too; Wine kept the type normal for a tool window here, on both Wines.
SKIP_STATES = ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER")
# Long enough for the timer's first ticks after the first frames, so that a style the program
# changes once it runs shows in what the desktop is told.
RUN_BEFORE_SECOND_LOOK = 2.5
# Wine 8 waits 2 s for a destroyed window to be withdrawn when no window manager runs.
ALT_F4_EXIT_SECONDS = 8


def atoms(desktop, window, name):
    """The atoms of a window's property, or an empty list when it has none."""
    match = re.search(r"= (.*)", desktop.x("xprop", "-id", str(window), name))
    return [atom.strip() for atom in match.group(1).split(",")] if match else []


class WindowEndToEnd(unittest.TestCase):
    def test_on_a_bare_desktop(self):
        self.check_window(window_manager=False)

    def test_under_a_window_manager(self):
        self.check_window(window_manager=True)

    def test_found_by_its_class_and_closed_with_alt_f4(self):
        """On a bare desktop: a window manager would take Alt+F4 for itself."""
        with Desktop() as desktop:
            program = desktop.start_vitreon(EXE)
            window = desktop.wait_for_window(lambda w: (fps_of(desktop.title(w)) or 0) > 0,
                                             timeout=10)
            self.assertIsNotNone(window, "the text never became 'N FPS' with N above 0")

            code, found = desktop.run_windows_program(FIND_WINDOW, WINDOW_CLASS)
            self.assertEqual(code, 0, f"FindWindowW finds no window of class {WINDOW_CLASS}")
            text, rect = (found.splitlines() + ["", ""])[:2]
            self.assertIsNotNone(fps_of(text.strip()),
                                 f"the window of class {WINDOW_CLASS} reads {text!r}, not 'N FPS'")
            self.assertEqual(rect.split(), ["0", "0", "256", "256"],
                             f"the window of class {WINDOW_CLASS} is not the one on the screen")

            # Alt+F4 as real key presses, once a click on the cube has given the window the focus.
            desktop.click(128, 128)
            time.sleep(0.3)
            self.assertIsNone(program.poll(), "the click alone ended the program")
            desktop.key("alt+F4")
            self.assertEqual(wait_exit(program, ALT_F4_EXIT_SECONDS), 0,
                             "Alt+F4 did not end the program with 0")

    def check_window(self, window_manager):
        with Desktop(window_manager=window_manager) as desktop:
            program = desktop.start_vitreon(EXE)

            # Before the first tick the text is the title given at creation; the X window may
            # still be the unmapped one Wine makes before the first layered update.
            first = desktop.wait_for_window(lambda w: desktop.title(w) is not None,
                                            visible_only=False)
            self.assertIsNotNone(first, "no window appeared")
            titles = {desktop.title(w) for w in desktop.find_windows()}
            self.assertIn("Vitreon Demo", titles)

            # Wine 8 writes a topmost window's _NET_WM_STATE itself on a desktop with no window
            # manager. Wine 10 no longer does, and sends the root no state message either (xev on
            # the root saw none), so there it shows only where a window manager acts on it; under
            # openbox the window has _NET_WM_STATE_ABOVE on both.
            topmost_shows = window_manager or WINE == 8
            shown = desktop.wait_for_window(
                lambda w: not topmost_shows
                or "_NET_WM_STATE_ABOVE" in atoms(desktop, w, "_NET_WM_STATE"))
            self.assertIsNotNone(shown, "the window was never shown on top")
            self.assert_listed(desktop, shown, window_manager, topmost_shows, "when first shown")

            # The first tick, a second after creation, already counts frames: the first rate
            # shown is above 0.
            window = desktop.wait_for_window(lambda w: fps_of(desktop.title(w)) is not None,
                                             timeout=10)
            self.assertIsNotNone(window, "the text never became 'N FPS'")
            rate = fps_of(desktop.title(window))
            if rate == 0:
                # The timer starts with the window, before the set-up chain, and a tick with no
                # frame before it shows 0. Mesa's driver over softpipe takes about half a second
                # to set up here (its first tick counted 15 to 21 frames against 26 to 37 in the
                # next; Wine's lost about a tenth of its first second), and with some forty Wine
                # processes starting at once the set-up has taken longer than the first second
                # on either driver. The tick after it must count frames.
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

            # A window taken off the task list after it was made, by a change of its styles, is
            # as lost to the user as one made so: look again once it has run for a while. Only a
            # window manager hears of such a change: on a bare desktop Wine 8 writes the state
            # when it maps the window and not after.
            time.sleep(RUN_BEFORE_SECOND_LOOK)
            self.assert_listed(desktop, window, window_manager, topmost_shows,
                               "after it ran for a while")

            # Esc as a real key press reaches the window once a click on the cube has given it
            # the focus. Under a window manager that click on the window's caption starts the
            # manager's move, which the first Esc ends; the second reaches the program.
            desktop.press_escape_on(128, 128)
            if window_manager:
                time.sleep(0.3)
                desktop.key("Escape")
            self.assertEqual(wait_exit(program, 15), 0)

    def assert_listed(self, desktop, window, window_manager, topmost_shows, when):
        """The window is on top and one the desktop lists: on its taskbar and in its pager."""
        state = atoms(desktop, window, "_NET_WM_STATE")
        if topmost_shows:
            self.assertIn("_NET_WM_STATE_ABOVE", state, f"not on top {when}")
        for skip in SKIP_STATES:
            self.assertNotIn(skip, state, f"left off the desktop's lists {when}")
        self.assertEqual(atoms(desktop, window, "_NET_WM_WINDOW_TYPE"),
                         ["_NET_WM_WINDOW_TYPE_NORMAL"], f"not a normal window {when}")
        self.assertNotIn("window id", desktop.x("xprop", "-id", str(window), "WM_TRANSIENT_FOR"),
                         f"transient for another window {when}")
        if window_manager:
            clients = desktop.x("xprop", "-root", "_NET_CLIENT_LIST")
            self.assertIn(window, [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", clients)],
                          f"the window manager does not list it {when}")


if __name__ == "__main__":
    unittest.main()
