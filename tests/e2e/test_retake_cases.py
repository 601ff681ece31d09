"""The screenshot judgement of the end-to-end harness, fed made-up shots: under Wine 10 a shot
whose cube inside is wrong is taken again, and says so, while a wrong picture on every take, a
wrong surrounding, or any wrong shot under Wine 8 fails. No Wine and no display: the shots are
rows of pixels as desktop.screenshot gives them."""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import DESKTOP_RGB, SIZE, shoot_cube_over_desktop  # noqa: E402

BLACK_CHECK, WHITE_CHECK = (12, 12, 12), (205, 205, 205)


def shot(half_updated_from=None, desktop_in_corner=True):
    """A 256 x 256 shot of the window: the desktop outside a centred square of 32-pixel checks.
    half_updated_from: the first row from which the square is exactly black, as Wine 10 shows a
    window that it has blackened and not yet blended the new frame into."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if not (32 <= x < SIZE - 32 and 32 <= y < SIZE - 32):
                row.append(DESKTOP_RGB)
            elif half_updated_from is not None and y >= half_updated_from:
                row.append((0, 0, 0))
            else:
                row.append(WHITE_CHECK if (x // 32 + y // 32) % 2 else BLACK_CHECK)
        rows.append(row)
    if not desktop_in_corner:
        rows[1][1] = (0, 0, 0)
    return rows


GOOD = shot()
HALF = shot(half_updated_from=80)
# A picture no retake can mend: the program drew no lit face, and every take shows it.
UNLIT = [[BLACK_CHECK if pixel == WHITE_CHECK else pixel for pixel in row] for row in GOOD]
NO_CORNER = shot(desktop_in_corner=False)

# (what the case shows, Wine, the shots in the order they are taken, passes, retake lines)
CASES = [
    ("a right shot is judged once", 10, [GOOD, HALF], True, 0),
    ("one half-updated shot is retaken, and the retake passes", 10, [HALF, GOOD], True, 1),
    ("two half-updated shots are retaken, and the third passes", 10, [HALF, HALF, GOOD], True, 2),
    ("half-updated on every take fails", 10, [HALF, HALF, HALF, GOOD], False, 2),
    ("a fault of the picture on every take fails", 10, [UNLIT, UNLIT, UNLIT, GOOD], False, 2),
    ("a wrong corner fails at once", 10, [NO_CORNER, GOOD], False, 0),
    ("a wrong corner on the retake fails", 10, [HALF, NO_CORNER, GOOD], False, 1),
    ("under Wine 8 a half-updated shot fails at once", 8, [HALF, GOOD], False, 0),
]


class RetakeCases(unittest.TestCase):
    def test_cases(self):
        for what, wine, shots, passes, retakes in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                log = os.path.join(tmp, "retakes.log")
                taken = []

                def shoot():
                    taken.append(shots[len(taken)])
                    return taken[-1]

                class Judged(unittest.TestCase):
                    def runTest(self):
                        shoot_cube_over_desktop(self, shoot, 0, 0, "the shot", wine=wine)

                output = io.StringIO()
                with mock.patch.dict(os.environ, {"VITREON_RETAKE_LOG": log,
                                                  "VITREON_TEST": "wine10.e2e.case"}), \
                        mock.patch.object(desktop.time, "sleep") as sleep, \
                        redirect_stdout(output):
                    result = Judged().run()
                self.assertEqual(result.wasSuccessful(), passes,
                                 [text for _, text in result.failures])
                self.assertEqual(len(taken), retakes + 1, "shots taken")
                lines = output.getvalue().splitlines()
                self.assertEqual(len(lines), retakes, lines)
                for take, (line, retaken) in enumerate(zip(lines, shots), 1):
                    zeros = sum(p == (0, 0, 0) for row in retaken[64:192] for p in row[64:192])
                    self.assertRegex(line, r"^Retaken under Wine 10: wine10\.e2e\.case: "
                                           r"the shot: too few white checks \(\d+ of 16384\) "
                                           rf"\({zeros} of the middle exactly black; "
                                           rf"take {take} of 3\)$")
                if retakes:
                    with open(log) as f:
                        self.assertEqual(f.read().splitlines(), lines)
                else:
                    self.assertFalse(os.path.exists(log))
                self.assertEqual(sleep.call_count, retakes)
                # The first retake is quick; all three takes span more than a spell of bad shots
                # on Mesa's WGL, which lasted up to 1.5 s.
                pauses = [call.args[0] for call in sleep.call_args_list]
                self.assertTrue(all(0.1 <= pause <= 2.0 for pause in pauses), pauses)
                if retakes == 2:
                    self.assertGreaterEqual(sum(pauses), 1.5, pauses)
                if not passes:
                    self.assertEqual(len(result.failures), 1)
                    message = result.failures[0][1]
                    self.assertIn("the shot: ", message)
                    if retakes == 2:
                        self.assertIn("on each of 3 takes", message)


if __name__ == "__main__":
    unittest.main()
