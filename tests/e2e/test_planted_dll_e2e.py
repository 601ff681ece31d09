"""A download folder where something has left DLLs named opengl32.dll, glu32.dll and winmm.dll
beside vitreon.exe. Each of them, once loaded, leaves a mark beside itself and ends the process
with a code of its own. Wine is told to prefer such native copies to its own, which is the order
in which Windows looks for these DLLs: the exe's folder before System32. An ordinary exe that
imports the three gets the plants; vitreon.exe must not load one, and must draw and close as
usual. On Mesa's driver a real native opengl32.dll lies in System32 as well: the program must load
that one, and still never the plant."""

import os
import shutil
import subprocess
import sys
import unittest

from desktop import Desktop, fps_of, shoot_cube_over_desktop, wait_exit

EXE, PLAIN_IMPORTS, *PLANTED = sys.argv[1:]
del sys.argv[1:]

# The plants' own exit codes, in the order they were given: opengl32, glu32, winmm.
PLANTED_EXIT_CODES = {os.path.basename(dll).lower(): 71 + i for i, dll in enumerate(PLANTED)}
NATIVE_FIRST = "opengl32,glu32,winmm=n,b"


class PlantedDllEndToEnd(unittest.TestCase):
    def marks(self, folder):
        """The marks left by plants that were loaded; Wine writes the DLL's name in capitals."""
        return sorted(name for name in os.listdir(folder) if name.endswith(".ran"))

    def test_planted_dlls_are_never_loaded(self):
        with Desktop() as desktop:
            downloads = os.path.join(desktop.tmp, "Downloads")
            os.mkdir(downloads)
            for path in [EXE, PLAIN_IMPORTS, *PLANTED]:
                shutil.copy(path, downloads)
            desktop.env["WINEDLLOVERRIDES"] = ";".join(
                filter(None, [desktop.env.get("WINEDLLOVERRIDES"), NATIVE_FIRST]))

            # The plants work: the ordinary exe loads one of them and ends with its code.
            plain = subprocess.run(["wine", os.path.basename(PLAIN_IMPORTS)], cwd=downloads,
                                   env=desktop.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=60)
            marks = self.marks(downloads)
            self.assertEqual(len(marks), 1, f"an ordinary exe left the marks {marks}")
            self.assertEqual(plain.returncode, PLANTED_EXIT_CODES[marks[0][:-len(".ran")].lower()])
            os.unlink(os.path.join(downloads, marks[0]))

            program = desktop.start_vitreon(os.path.basename(EXE), cwd=downloads)
            window = desktop.wait_for_window(lambda w: (fps_of(desktop.title(w)) or 0) > 0,
                                             timeout=15)
            self.assertIsNotNone(window, f"no frames were drawn; marks {self.marks(downloads)}")
            # On Mesa's driver the program must have loaded the native opengl32.dll of System32.
            desktop.assert_driver(self, program)
            shoot_cube_over_desktop(
                self, lambda: desktop.screenshot(0, 0, 256, 256, name="planted.png")[1], 0, 0,
                "beside the planted DLLs")

            desktop.press_escape_on(128, 128)
            self.assertEqual(wait_exit(program, 15), 0)
            self.assertEqual(self.marks(downloads), [], "vitreon.exe loaded a planted DLL")


if __name__ == "__main__":
    unittest.main()
