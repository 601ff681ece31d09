"""The line check itself, on small files of its own under the project's .editorconfig: the lines
that may be longer than 100 columns, those that may not, and the basics each file keeps. A check
that passed every line would pass the project's too, so it is shown here that it finds what it is
for, and that a fault names its file and line."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_lines import faults, main, properties, read_editorconfig  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(ROOT, ".editorconfig"), encoding="utf-8") as f:
    SECTIONS = read_editorconfig(f.read())

PROSE_100 = "word " * 19 + "last."
PROSE_101 = "word " * 19 + "lasts."
URL = "https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-updatelayeredwindow"

# (what the case shows, file name, text, lines that must be reported)
CASES = [
    ("a prose line of 100 columns", "docs/a.md", PROSE_100 + "\n", []),
    ("a prose line of 101 columns", "docs/a.md", "# A\n\n" + PROSE_101 + "\n", [3]),
    ("columns are characters, not bytes", "docs/a.md", "é" * 100 + "\n", []),
    ("a table row", "docs/a.md", "| a | b |\n|---|---|\n| " + PROSE_101 + " | b |\n", []),
    ("a line in a code block", "docs/a.md", "```sh\n" + PROSE_101 + "\n```\n" + PROSE_101 + "\n",
     [4]),
    ("a code block of tildes", "docs/a.md", "~~~\n```\n" + PROSE_101 + "\n~~~\n", []),
    ("a line that is mostly a URL", "docs/a.md", f"[Microsoft's documentation]({URL}#remarks)\n",
     []),
    ("a link reference", "docs/a.md", f"[ulw]: {URL}#remarks-and-more\n", []),
    ("a long line with a short URL in it", "docs/a.md", PROSE_101 + " https://x.org\n", [1]),
    ("a comment that is mostly a URL, in a script", "scripts/a.sh", f"# See <{URL}>.\n", []),
    ("a table row outside Markdown", "scripts/a.sh", "# | " + PROSE_101 + " |\n", [1]),
    ("a long line of C++", "src/a.cpp", "int a; // " + PROSE_101 + "\n", [1]),
    ("trailing whitespace", "scripts/a.sh", "echo a \necho b\n", [1]),
    ("a trailing tab", "scripts/a.sh", "echo a\t\necho b\n", [1]),
    ("a missing final newline", "scripts/a.py", "a = 1\nb = 2", [2]),
    ("a CR LF line ending", "CMakeLists.txt", "project(A)\r\nadd_subdirectory(b)\n", [1]),
    ("a tab in the indentation", "scripts/a.sh", "if a; then\n\tb\nfi\n", [2]),
    ("a tab after the text", "scripts/a.sh", "a=1\t# one\n", []),
    ("text that is not UTF-8", "README.md", "caf\xe9\n".encode("latin-1"), [1]),
    ("an image is left alone", "docs/a.png", "\x89PNG \r\n" + PROSE_101 * 2, []),
]


class LineCheck(unittest.TestCase):
    def test_each_case_reports_exactly_its_lines(self):
        for what, name, text, expected in CASES:
            with self.subTest(what):
                data = text if isinstance(text, bytes) else text.encode("utf-8")
                found = [line for line, _ in faults(name, data, properties(SECTIONS, name))]
                self.assertEqual(found, expected)

    def test_a_fault_in_a_tree_fails_the_run_and_says_where_and_what_to_do(self):
        root = tempfile.mkdtemp(prefix="vitreon-lines-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        shutil.copy(os.path.join(ROOT, ".editorconfig"), root)
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "a.md"), "w", encoding="utf-8") as f:
            f.write("# A\n\n" + PROSE_101 + "\n")
        # An untracked file is checked as well: a new one need not be added first.
        subprocess.run(["git", "init", "-q", root], check=True)
        out = io.StringIO()
        with redirect_stdout(out):
            self.assertEqual(main(root), 1)
        self.assertIn("docs/a.md:3: 101 columns, over the 100 that .editorconfig allows: "
                      "break the line", out.getvalue())
        with open(os.path.join(root, "docs", "a.md"), "w", encoding="utf-8") as f:
            f.write("# A\n\n" + PROSE_100 + "\n")
        with redirect_stdout(io.StringIO()):
            self.assertEqual(main(root), 0)


if __name__ == "__main__":
    unittest.main()
