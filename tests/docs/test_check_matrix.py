"""The test-matrix check itself, on small trees of its own: two builds' registrations as CMake
writes them, GoogleTest's discovered lists among them, a preset filter, and a testing.md whose
table each case changes. A check that passed every table would pass the project's too, so it is
shown here that it finds what it is for."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_matrix import faults  # noqa: E402

PRESETS = """{"testPresets": [{"name": "mingw"},
  {"name": "clang", "filter": {"exclude": {"name": "^(e2e|docs|mesa)\\\\."}}}]}"""

# The mingw-w64 build: unit cases of one executable on both drivers, an end-to-end test on both,
# one Wine-only end-to-end test and a docs test; the clang build: the same, filtered, and tidy.
MINGW = {
    "CTestTestfile.cmake": 'include("{dir}/unit[1]_include.cmake")\n'
                           'include("{dir}/unit[2]_include.cmake")\n'
                           "add_test([=[e2e.window]=] python3 window.py)\n"
                           "add_test([=[mesa.e2e.window]=] python3 window.py)\n"
                           "add_test([=[e2e.no_opengl]=] python3 no_opengl.py)\n"
                           "add_test([=[docs.links]=] python3 links.py)\n",
    "unit[1]_include.cmake": "TEST_EXECUTABLE [==[{dir}/unit.exe]==]\nTEST_PREFIX [==[]==]\n",
    "unit[1]_tests.cmake": "add_test([=[Image.Flips]=] wine unit.exe)\n"
                           "add_test([=[Scene.Spins]=] wine unit.exe)\n",
    "unit[2]_include.cmake": "TEST_EXECUTABLE [==[{dir}/unit.exe]==]\n"
                             "TEST_PREFIX [==[mesa.]==]\n",
    "unit[2]_tests.cmake": "add_test([=[mesa.Image.Flips]=] wine unit.exe)\n"
                           "add_test([=[mesa.Scene.Spins]=] wine unit.exe)\n",
}
CLANG = {
    "CTestTestfile.cmake": 'include("{dir}/unit[1]_include.cmake")\n'
                           "add_test([=[e2e.window]=] python3 window.py)\n"
                           "add_test([=[docs.links]=] python3 links.py)\n"
                           "add_test([=[tidy.src/a.cpp]=] clang-tidy a.cpp)\n",
    "unit[1]_include.cmake": "TEST_EXECUTABLE [==[{dir}/unit.exe]==]\nTEST_PREFIX [==[]==]\n",
}

ROWS = {
    "plain": "| none | mingw-w64 | 8 | Wine's WGL | `tidy.*` | |",
    "mesa": "| `mesa.` | mingw-w64 | 8 | Mesa's WGL | `e2e.no_opengl`, `docs.*`, `tidy.*` | |",
    "clang": "| none | clang 19 | 8 | Wine's WGL | `e2e.*`, `docs.*` | |",
}

# (what the case shows, rows of the table, what the faults must say; none for no fault)
CASES = [
    ("a table that says what each row leaves out", ROWS, []),
    ("a row that leaves a test out unsaid",
     {**ROWS, "mesa": ROWS["mesa"].replace("`e2e.no_opengl`, ", "")},
     ["row 'mesa.' does not say that it leaves out e2e.no_opengl"]),
    ("a row that names no test",
     {**ROWS, "plain": ROWS["plain"].replace("`tidy.*`", "`tidy.*`, `bench.*`")},
     ["row 'none' says it leaves out bench.*, which names no test"]),
    ("a pattern that the row runs",
     {**ROWS, "mesa": ROWS["mesa"].replace("`docs.*`", "`docs.*`, `Image.*`")},
     ["row 'mesa.' says it leaves out Image.*, which it runs: Image.Flips"]),
    ("the clang build's filter, unsaid",
     {**ROWS, "clang": ROWS["clang"].replace("`e2e.*`, ", "")},
     ["clang build's row 'none' does not say that it leaves out e2e.no_opengl",
      "clang build's row 'none' does not say that it leaves out e2e.window"]),
    ("a build and prefix with no row", {"plain": ROWS["plain"], "clang": ROWS["clang"]},
     ["has no row for the mingw-w64 build's tests named 'mesa.*' (3 of them)"]),
    ("a row for tests that do not run",
     {**ROWS, "wine10": "| `wine10.` | mingw-w64 | 10 | Wine's WGL | nothing | |"},
     ["row 'wine10.' runs no test"]),
]


def write_tree(root, files, build_dir):
    os.makedirs(os.path.join(build_dir, "tests"), exist_ok=True)
    tests = os.path.join(build_dir, "tests")
    for name, text in files.items():
        with open(os.path.join(tests, name), "w", encoding="utf-8") as f:
            f.write(text.replace("{dir}", tests))


class MatrixCheck(unittest.TestCase):
    def test_the_check_finds_what_a_row_leaves_out_unsaid_or_says_wrongly(self):
        for what, rows, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                mingw, clang = os.path.join(root, "mingw"), os.path.join(root, "clang")
                write_tree(root, MINGW, mingw)
                # No discovered lists of its own: the clang build takes the mingw-w64 build's.
                write_tree(root, CLANG, clang)
                os.makedirs(os.path.join(root, "docs"))
                with open(os.path.join(root, "CMakePresets.json"), "w") as f:
                    f.write(PRESETS)
                table = ["| Name prefix | Build | Wine | Driver | Leaves out | Why |",
                         "|---|---|---|---|---|---|", *rows.values()]
                with open(os.path.join(root, "docs", "testing.md"), "w") as f:
                    f.write("# Testing\n\n" + "\n".join(table) + "\n\nAfter the table.\n")
                found = faults(root, mingw, clang)
                for message in expected:
                    self.assertTrue(any(message in fault for fault in found),
                                    f"no fault says '{message}': {found}")
                self.assertEqual(len(found), len(expected), found)


if __name__ == "__main__":
    unittest.main()
