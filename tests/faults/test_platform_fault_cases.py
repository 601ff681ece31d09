"""The verdicts of platform_faults.py, fed made-up observations: a fault is "still there" only
when its own run shows it and the run beside it does not, "gone" only when neither does, and
"not told" whenever the run beside it, or its own, went otherwise. No Wine and no display."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from platform_faults import (  # noqa: E402
    depth_24_line, judge_checker_shot, layered_window_line, planted_line, read_only_idata_line,
    softpipe_line, tmpdir_line, virtual_desktop_line)

DARK, LIGHT, BLACK, DESKTOP = (0x50,) * 3, (0xB0,) * 3, (0, 0, 0), (0x33, 0x66, 0xCC)


def shot(black_from=None, fill=None):
    """A 256 x 256 shot of the checker's window, exactly black from row black_from on, or all
    of the colour fill."""
    return [[fill or (BLACK if black_from is not None and y >= black_from
                      else LIGHT if (x // 32 + y // 32) % 2 else DARK)
             for x in range(256)] for y in range(256)]


SHOTS = [
    ("a whole frame", shot(), "whole"),
    ("the lower rows exactly black", shot(black_from=180), "half-updated"),
    ("the window all black", shot(fill=BLACK), "half-updated"),
    ("the desktop where the window should be", shot(fill=DESKTOP), "other"),
    ("a grey the checker never presents", shot(fill=(0x51,) * 3), "other"),
    ("black rows below the desktop", [row if y >= 180 else [DESKTOP] * 256
                                      for y, row in enumerate(shot(black_from=180))], "other"),
]

# (what the case shows, the line's function, its observations, the verdict, a part of the counts)
LINES = [
    ("half-updated shots beside whole ones", layered_window_line,
     ({"whole": 775, "half-updated": 25, "other": 0},), "still there", "25 of 800 shots"),
    ("only whole shots", layered_window_line,
     ({"whole": 800, "half-updated": 0, "other": 0},), "gone", "0 of 800 shots"),
    ("no window shown", layered_window_line,
     ({"whole": 0, "half-updated": 0, "other": 0},), "not told", "0 of 0 shots"),
    ("a shot of neither kind", layered_window_line,
     ({"whole": 790, "half-updated": 3, "other": 7},), "not told", "7 other"),
    ("exit code 1 at depth 24 on every run", depth_24_line, ([1, 1, 1], 0), "still there",
     "exit code 1 in 3 of 3 runs"),
    ("exit code 0 at depth 24 on every run", depth_24_line, ([0, 0, 0], 0), "gone",
     "exit code 1 in 0 of 3 runs"),
    ("exit code 1 on some runs only", depth_24_line, ([1, 0, 1], 0), "not told", "2 of 3"),
    ("a run killed at depth 24", depth_24_line, ([1, None, 1], 0), "not told", "2 of 3"),
    ("exit code 1 at depth 32 too", depth_24_line, ([1, 1, 1], 1), "not told",
     "at depth 32, exit code 1"),
    ("softpipe read back nothing", softpipe_line, (0, 65536), "still there",
     "softpipe read back 0"),
    ("softpipe read back everything", softpipe_line, (65536, 65536), "gone", "65536 and"),
    ("softpipe said nothing", softpipe_line, (None, 65536), "not told", "read back None"),
    ("llvmpipe read back nothing either", softpipe_line, (0, 0), "not told", "llvmpipe 0"),
    ("an abort with TMPDIR", tmpdir_line, (-6, 7), "still there", "exit code 134 with TMPDIR"),
    ("a run with TMPDIR", tmpdir_line, (7, 7), "gone", "exit code 7 with TMPDIR"),
    ("an abort as a shell gives it", tmpdir_line, (134, 7), "still there", "134 with TMPDIR"),
    ("an abort without TMPDIR too", tmpdir_line, (-6, -6), "not told", "134 without"),
    ("a hang with TMPDIR", tmpdir_line, (None, 7), "not told", "none (killed"),
    ("no program in a virtual desktop at depth 32", virtual_desktop_line, (False, True),
     "still there", "at depth 32: no"),
    ("a program in one at depth 32", virtual_desktop_line, (True, True), "gone",
     "at depth 32: yes"),
    ("none at depth 24 either", virtual_desktop_line, (False, False), "not told",
     "at depth 24: no"),
    ("both plants loaded", planted_line, ({"version": 74, "imm32": 75}, 0), "still there",
     "version=n,b: exit code 74"),
    ("one plant loaded", planted_line, ({"version": 0, "imm32": 75}, 0), "still there",
     "imm32=n,b: exit code 75"),
    ("no plant loaded", planted_line, ({"version": 0, "imm32": 0}, 0), "gone",
     "with neither, 0"),
    ("an exit code of neither kind", planted_line, ({"version": 1, "imm32": 0}, 0), "not told",
     "exit code 1"),
    ("a plant's code with no override", planted_line, ({"version": 74, "imm32": 75}, 74),
     "not told", "with neither, 74"),
    ("a write fault on read-only .idata", read_only_idata_line, (7, 5, True), "still there",
     "read-only, 5, with Wine's"),
    ("a binding on read-only .idata", read_only_idata_line, (7, 7, False), "gone",
     "read-only, 7, without"),
    ("an end of another kind", read_only_idata_line, (7, 1, False), "not told", "read-only, 1"),
    ("a write fault on writable .idata too", read_only_idata_line, (5, 5, True), "not told",
     "exit code 5 with .idata writable"),
]


class PlatformFaultCases(unittest.TestCase):
    def test_shots(self):
        for what, rows, kind in SHOTS:
            with self.subTest(what):
                self.assertEqual(judge_checker_shot(rows), kind)

    def test_lines(self):
        for what, line, observed, verdict, counts in LINES:
            with self.subTest(what):
                said, told = line(*observed)
                self.assertEqual(said, verdict)
                self.assertIn(counts, told)


if __name__ == "__main__":
    unittest.main()
