"""The real vitreon.exe with sections of its file marked read-only, as linkers may lay them out:
binutils 2.44's ld makes .idata read-only, where the delay-load address table lies. Each copy
must draw its cube, count its frames and end with 0 on Esc. The program's own variables, in .data
and .bss, are the only sections it may write."""

import os
import sys
import time
import unittest

from desktop import (Desktop, copy_with_sections_writable, fps_of, shoot_cube_over_desktop,
                     wait_exit, writable_sections)

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"

# What each copy marks read-only, given the names of the exe's writable sections.
VARIANTS = {
    "read-only .idata": lambda writable: {".idata"},
    "every section read-only but .data and .bss": lambda writable: writable - {".data", ".bss"},
}


class ReadOnlySectionsEndToEnd(unittest.TestCase):
    def wait_for_frames(self, desktop, program, what):
        """Waits up to 15 s for the frame-rate text with N > 0; fails at once when the program
        ends before it, with its exit code and what Wine said."""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if any((fps_of(desktop.title(w)) or 0) > 0
                   for w in desktop.find_windows(visible_only=True)):
                return
            if program.poll() is not None:
                said = program.stderr.read().decode(errors="replace")
                lines = [line for line in said.splitlines() if "Unhandled" in line]
                self.fail(f"{what}: it ended with {program.returncode} before it drew a frame: "
                          f"{' '.join(lines) or 'Wine said nothing of it'}")
            time.sleep(0.05)
        self.fail(f"{what}: no frame-rate text within 15 s")

    def test_draws_and_ends_with_zero_with_sections_read_only(self):
        with Desktop() as desktop:
            for index, (what, choose) in enumerate(VARIANTS.items()):
                with self.subTest(what):
                    names = choose(writable_sections(EXE))
                    what = f"{what} ({', '.join(sorted(names))})"
                    # Under its own name: Wine names the X window's class after the exe.
                    copy = os.path.join(desktop.tmp, f"copy-{index}", os.path.basename(EXE))
                    copy_with_sections_writable(EXE, copy, dict.fromkeys(names, False))
                    program = desktop.start_vitreon(copy)
                    try:
                        self.wait_for_frames(desktop, program, what)
                        desktop.assert_driver(self, program)
                        shoot_cube_over_desktop(
                            self, lambda: desktop.screenshot(0, 0, 256, 256, name="shot.png")[1],
                            0, 0, what)
                        desktop.press_escape_on(128, 128)
                        self.assertEqual(wait_exit(program, 15), 0, what)
                    finally:
                        # The next copy starts where this one stood.
                        if program.poll() is None:
                            program.kill()
                            program.wait()


if __name__ == "__main__":
    unittest.main()
