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
  {"name": "clang", "filter": {"exclude": {"name": "^(wine[0-9]+\\\\.(e2e|mesa)|docs)\\\\."}}}]}"""

# The mingw-w64 build on a host whose Wine is H, and the other release's O: unit cases of one
# executable under both Wines and drivers, an end-to-end test the same, one Wine-only end-to-end
# test under both Wines, a check under the host's Wine alone, and a docs test; the clang build:
# the same, filtered, and tidy. On a host with no other Wine, nothing is registered under it, and
# the check that its tests reach no other Wine is not there.
MINGW = {
    "CTestTestfile.cmake": 'include("{dir}/unit[1]_include.cmake")\n'
                           'include("{dir}/unit[2]_include.cmake")\n'
                           'include("{dir}/unit[3]_include.cmake")\n'
                           'include("{dir}/unit[4]_include.cmake")\n'
                           "add_test([=[wineH.e2e.window]=] python3 window.py)\n"
                           "add_test([=[wineH.mesa.e2e.window]=] python3 window.py)\n"
                           "add_test([=[wineO.e2e.window]=] other-wine.sh window.py)\n"
                           "add_test([=[wineO.mesa.e2e.window]=] other-wine.sh window.py)\n"
                           "add_test([=[wineH.e2e.no_opengl]=] python3 no_opengl.py)\n"
                           "add_test([=[wineO.e2e.no_opengl]=] other-wine.sh no_opengl.py)\n"
                           "add_test([=[wineH.caught]=] python3 window.py)\n"
                           "add_test([=[docs.links]=] python3 links.py)\n",
}
for n, prefix in enumerate(["wineH.", "wineH.mesa.", "wineO.", "wineO.mesa."], 1):
    MINGW[f"unit[{n}]_include.cmake"] = ("TEST_EXECUTABLE [==[{dir}/unit.exe]==]\n"
                                         f"TEST_PREFIX [==[{prefix}]==]\n")
    MINGW[f"unit[{n}]_tests.cmake"] = (f"add_test([=[{prefix}Image.Flips]=] wine unit.exe)\n"
                                       f"add_test([=[{prefix}Scene.Spins]=] wine unit.exe)\n")
CLANG = {
    "CTestTestfile.cmake": 'include("{dir}/unit[1]_include.cmake")\n'
                           "add_test([=[wineH.e2e.window]=] python3 window.py)\n"
                           "add_test([=[docs.links]=] python3 links.py)\n"
                           "add_test([=[tidy.src/a.cpp]=] clang-tidy a.cpp)\n",
    "unit[1]_include.cmake": "TEST_EXECUTABLE [==[{dir}/unit.exe]==]\n"
                             "TEST_PREFIX [==[wineH.]==]\n",
}

ROWS = {
    "host": "| `wine<host>.` | mingw-w64 | host's | Wine's WGL | nothing | |",
    "host mesa": "| `wine<host>.mesa.` | mingw-w64 | host's | Mesa's WGL "
                 "| `e2e.no_opengl`, `caught` | |",
    "other": "| `wine<other>.` | mingw-w64 | other | Wine's WGL | `caught` | |",
    "other mesa": "| `wine<other>.mesa.` | mingw-w64 | other | Mesa's WGL "
                  "| `e2e.no_opengl`, `caught` | |",
    "clang": "| `wine<host>.` | clang 19 | host's | Wine's WGL | `e2e.*`, `caught` | |",
    "plain": "| none | mingw-w64 | none | none | `tidy.*` | |",
    "clang plain": "| none | clang 19 | none | none | `docs.*` | |",
}

# (what the case shows, rows of the table, what the faults must say, none for no fault; and the
# host's and the other Wine, 8 and 10 unless given)
CASES = [
    ("a table that says what each row leaves out", ROWS, []),
    ("a row that leaves a test out unsaid",
     {**ROWS, "host mesa": ROWS["host mesa"].replace("`e2e.no_opengl`, ", "")},
     ["row 'wine8.mesa.' does not say that it leaves out e2e.no_opengl"]),
    ("a row that names no test",
     {**ROWS, "plain": ROWS["plain"].replace("`tidy.*`", "`tidy.*`, `bench.*`")},
     ["row 'none' says it leaves out bench.*, which names no test"]),
    ("a pattern that the row runs",
     {**ROWS, "other": ROWS["other"].replace("`caught`", "`caught`, `Image.*`")},
     ["row 'wine10.' says it leaves out Image.*, which it runs: Image.Flips"]),
    ("a test of no Wine in a row of one",
     {**ROWS, "host": ROWS["host"].replace("nothing", "`docs.*`")},
     ["row 'wine8.' says it leaves out docs.*, which names no test"]),
    ("the clang build's filter, unsaid",
     {**ROWS, "clang": ROWS["clang"].replace("`e2e.*`, ", "")},
     ["clang build's row 'wine8.' does not say that it leaves out e2e.no_opengl",
      "clang build's row 'wine8.' does not say that it leaves out e2e.window"]),
    ("a row that runs no test, though it leaves out all the others run",
     {**ROWS, "clang other": "| `wine<other>.` | clang 19 | other | Wine's WGL "
                             "| `Image.*`, `Scene.*`, `e2e.*`, `caught` | |"},
     ["clang build's row 'wine10.' runs no test"]),
    ("a build and prefix with no row", {k: v for k, v in ROWS.items() if k != "other mesa"},
     ["has no row for the mingw-w64 build's tests named 'wine10.mesa.*' (3 of them)"]),
    ("the host's Wine written as a number, which is the other's on another host",
     {**ROWS, "other": ROWS["other"].replace("wine<other>.", "wine8.")},
     ["row 'wine8.' says it leaves out caught, which it runs: caught",
      "has no row for the mingw-w64 build's tests named 'wine10.*' (4 of them)"]),
    ("the same table on a host of the other release, whose Wine is 10", ROWS, [], ("10", "8")),
    ("a row written for the Debian 12 host alone, on the other",
     {**ROWS, "host": ROWS["host"].replace("wine<host>.", "wine8.")},
     ["row 'wine8.' does not say that it leaves out caught",
      "has no row for the mingw-w64 build's tests named 'wine10.*' (5 of them)"], ("10", "8")),
    ("a host with no other Wine, whose rows are passed over", ROWS, [], ("9", "")),
    ("a host with no other Wine, and a row that leaves out what it runs",
     {**ROWS, "host mesa": ROWS["host mesa"].replace("`caught`", "`Image.*`")},
     ["row 'wine9.mesa.' says it leaves out Image.*, which it runs: Image.Flips"], ("9", "")),
]


def write_tree(root, files, build_dir, host, other):
    os.makedirs(os.path.join(build_dir, "tests"), exist_ok=True)
    tests = os.path.join(build_dir, "tests")
    for name, text in files.items():
        if not other:
            text = "".join(line for line in text.splitlines(True)
                           if "wineO." not in line and "caught" not in line
                           and not line.startswith(("include(\"{dir}/unit[3]",
                                                    "include(\"{dir}/unit[4]")))
        text = text.replace("wineH.", f"wine{host}.").replace("wineO.", f"wine{other}.")
        with open(os.path.join(tests, name), "w", encoding="utf-8") as f:
            f.write(text.replace("{dir}", tests))


class MatrixCheck(unittest.TestCase):
    def test_the_check_finds_what_a_row_leaves_out_unsaid_or_says_wrongly(self):
        for what, rows, expected, *wines in CASES:
            host, other = wines[0] if wines else ("8", "10")
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                mingw, clang = os.path.join(root, "mingw"), os.path.join(root, "clang")
                write_tree(root, MINGW, mingw, host, other)
                # No discovered lists of its own: the clang build takes the mingw-w64 build's.
                write_tree(root, CLANG, clang, host, other)
                os.makedirs(os.path.join(root, "docs"))
                with open(os.path.join(root, "CMakePresets.json"), "w") as f:
                    f.write(PRESETS)
                table = ["| Name prefix | Build | Wine | Driver | Leaves out | Why |",
                         "|---|---|---|---|---|---|", *rows.values()]
                with open(os.path.join(root, "docs", "testing.md"), "w") as f:
                    f.write("# Testing\n\n" + "\n".join(table) + "\n\nAfter the table.\n")
                found = faults(root, mingw, clang, host, other)
                for message in expected:
                    self.assertTrue(any(message in fault for fault in found),
                                    f"no fault says '{message}': {found}")
                self.assertEqual(len(found), len(expected), found)


if __name__ == "__main__":
    unittest.main()
