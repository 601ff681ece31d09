"""The format check itself, on a small tree of its own with the project's .clang-format: a file
laid out as the code is passes, a line that clang-format would change fails with its file and
line and what to do, and a hand-laid table between clang-format off and on passes. A check that
passed every file would pass the project's too, so it is shown here that it finds what it is for.
Without clang-format 19 it is skipped (exit 77), as the check is.

Usage: test_check_format.py CLANG_FORMAT"""

import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_format import SKIPPED, main, wrong_version  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLANG_FORMAT = "clang-format-19"

LAID_OUT = """#include "render/a.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>

#include "common/frame.h"

// Adds the two.
int Add(int a, int b)
{
    return a + b;
}
"""
# 120 columns: clang-format breaks it.
LONG_CALL = ("    printf(\"%d %d %d %d %d\\n\", FRAME_WIDTH, FRAME_HEIGHT, FRAME_PITCH, "
             "Add(FRAME_WIDTH, FRAME_HEIGHT), FRAME_BYTES + 1);\n")
TABLE = """// clang-format off: a table, a row a line.
const int TABLE[] = {
    1,  2,
    30, 40,
};
// clang-format on
"""

# (what the case shows, the text of src/render/a.cpp, what the output must hold; none to pass)
CASES = [
    ("a file laid out as the code is", LAID_OUT, None),
    ("a call at 120 columns", LAID_OUT.replace("    return a + b;\n", LONG_CALL),
     "src/render/a.cpp:13:"),
    ("a brace on the wrong line", LAID_OUT.replace("b)\n{", "b) {"), "src/render/a.cpp:11:"),
    ("windows.h after a header that needs it",
     LAID_OUT.replace("<windows.h>\n#include <shlwapi.h>", "<shlwapi.h>\n#include <windows.h>"),
     "src/render/a.cpp:3:"),
    ("a hand-laid table between clang-format off and on", LAID_OUT + TABLE, None),
]


class FormatCheck(unittest.TestCase):
    def test_each_case_fails_exactly_where_it_should(self):
        for what, text, expected in CASES:
            with self.subTest(what):
                root = tempfile.mkdtemp(prefix="vitreon-format-")
                self.addCleanup(shutil.rmtree, root, ignore_errors=True)
                shutil.copy(os.path.join(ROOT, ".clang-format"), root)
                os.makedirs(os.path.join(root, "src", "render"))
                with open(os.path.join(root, "src", "render", "a.cpp"), "w") as f:
                    f.write(text)
                out = io.StringIO()
                with redirect_stdout(out):
                    code = main(root, CLANG_FORMAT)
                if expected is None:
                    self.assertEqual(code, 0, out.getvalue())
                else:
                    self.assertEqual(code, 1, out.getvalue())
                    self.assertIn(expected, out.getvalue())
                    self.assertIn(f"{os.path.basename(CLANG_FORMAT)} -i src/render/a.cpp",
                                  out.getvalue())


if __name__ == "__main__":
    if len(sys.argv) > 1:
        CLANG_FORMAT = sys.argv.pop(1)
    why = wrong_version(CLANG_FORMAT)
    if why:
        print(why)
        sys.exit(SKIPPED)
    unittest.main()
