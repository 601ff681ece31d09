"""The imports and hardening of one build's vitreon.exe, read from its headers with mingw-w64's
objdump; no Wine. At load time it imports only KnownDLLs, which Windows never looks for beside the
exe: opengl32, glu32 and winmm must be delay-loaded, or a DLL of that name in the exe's folder
would run (docs/security.md). It keeps ASLR with high-entropy addresses, and NX. Each build judges
its own exe, since each linker delay-loads in its own way (cmake/DelayLoad.cmake).

Usage: exe_imports.py EXE"""

import re
import subprocess
import sys
import unittest

EXE = sys.argv[1]
del sys.argv[1:]

KNOWN_DLLS = {"GDI32.dll", "KERNEL32.dll", "msvcrt.dll", "USER32.dll"}


class ExeImports(unittest.TestCase):
    def test_the_exe_imports_only_known_dlls_and_keeps_its_hardening(self):
        headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], check=True,
                                 stdout=subprocess.PIPE, text=True, timeout=30).stdout
        imported = set(re.findall(r"DLL Name: (\S+)", headers))
        self.assertEqual(imported - KNOWN_DLLS, set(),
                         f"{EXE} loads these at its start, not on first use")
        self.assertEqual(imported, KNOWN_DLLS)
        for flag in ("HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"):
            self.assertIn(flag, headers)


if __name__ == "__main__":
    unittest.main()
