"""The shell check itself, on small trees of its own with the project's .shellcheckrc: which files
it takes for scripts, the findings that fail it, with their file and line and what to do, and what
passes. A check that passed every script would pass the project's too, so it is shown here that
it finds what it is for.

Usage: test_check_shell.py SHELLCHECK"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_shell import main  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHELLCHECK = "shellcheck"

COMMAND = '#!/usr/bin/env bash\nset -euo pipefail\nname=${1:-x}\necho "$name"\n'
LIBRARY = ("# shellcheck shell=bash\n# Sourced: a value for the scripts that source it.\n"
           "# shellcheck disable=SC2034 # for the scripts that source it\nshared=1\n")
USER = ('#!/usr/bin/env bash\nsource "$(dirname "${BASH_SOURCE[0]}")/lib/a.sh"\n'
        'echo "$shared"\n')

# (what the case shows, {file: text}, the findings it must report as "FILE:LINE:COLUMN: [SCnnnn]";
# none to pass)
CASES = [
    ("a clean command", {"scripts/a.sh": COMMAND}, []),
    ("an unquoted expansion", {"scripts/a.sh": COMMAND.replace('"$name"', "$name")},
     ["scripts/a.sh:4:6: [SC2086]"]),
    ("the same without .sh, found by its first line",
     {".ci/run": COMMAND.replace('"$name"', "$name")}, [".ci/run:4:6: [SC2086]"]),
    ("a script under tests/", {"tests/a.sh": COMMAND.replace('"$name"', "$name")},
     ["tests/a.sh:4:6: [SC2086]"]),
    ("a finding disabled in place with its reason",
     {"scripts/a.sh": COMMAND.replace('echo "$name"',
                                      "# shellcheck disable=SC2086 # words on purpose\n"
                                      "echo $name")}, []),
    ("a sourced file that names no shell", {"scripts/lib/a.sh": LIBRARY.split("\n", 1)[1]},
     ["scripts/lib/a.sh:1:1: [SC2148]"]),
    ("a sourced file that names its shell", {"scripts/lib/a.sh": LIBRARY}, []),
    ("what a script sources from its own folder is followed",
     {"scripts/lib/a.sh": LIBRARY, "scripts/a.sh": USER}, []),
    ("and from the top of the tree",
     {"scripts/lib/a.sh": LIBRARY,
      "scripts/a.sh": USER.replace('$(dirname "${BASH_SOURCE[0]}")/lib', "$ROOT/scripts/lib")
      .replace("source", "ROOT=/x\nsource")}, []),
    ("a source that names no file", {"scripts/a.sh": USER},
     ["scripts/a.sh:2:8: [SC1091]", "scripts/a.sh:3:7: [SC2154]"]),
    ("a Python script is no shell script",
     {"scripts/a.py": "#!/usr/bin/env python3\nprint($name)\n"}, []),
]


def findings(out):
    """The findings of a run's output, without their text: FILE:LINE:COLUMN: [SCnnnn]."""
    found = []
    for line in out.splitlines():
        if line.endswith("]") and "[SC" in line:
            place = line.split(": ", 1)[0]
            found.append(f"{place}: {line[line.rindex('[SC'):]}")
    return found


class ShellCheck(unittest.TestCase):
    def test_each_case_reports_exactly_its_findings(self):
        for what, files, expected in CASES:
            with self.subTest(what):
                root = tempfile.mkdtemp(prefix="vitreon-shell-")
                self.addCleanup(shutil.rmtree, root, ignore_errors=True)
                shutil.copy(os.path.join(ROOT, ".shellcheckrc"), root)
                for name, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                        f.write(text)
                # New files, none added: the check takes them as git lists them.
                subprocess.run(["git", "init", "-q", root], check=True)
                out = io.StringIO()
                with redirect_stdout(out):
                    code = main(root, SHELLCHECK)
                self.assertEqual(findings(out.getvalue()), expected, out.getvalue())
                self.assertEqual(code, 1 if expected else 0, out.getvalue())
                if expected:
                    self.assertIn("disable it in place with its reason", out.getvalue())


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SHELLCHECK = sys.argv.pop(1)
    unittest.main()
