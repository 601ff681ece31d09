"""scripts/lib/debian-release.sh on the /etc/os-release and /etc/debian_version of other systems: a
known host gets the other release and its Wine, and any other system is told which releases are
known. Plain Python and bash on files of its own: no Wine."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "scripts", "lib",
                      "debian-release.sh")
KNOWN = "Debian 12 (bookworm) and Debian 13 (trixie)"

# (what the case shows, os-release or None for none, debian_version or None, what it prints, and
# whether it succeeds)
CASES = [
    ("Debian 12 gets Debian 13's Wine 10",
     'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_CODENAME=bookworm\n', "12.11\n",
     "trixie 13 10", True),
    ("Debian 13 gets Debian 12's Wine 8",
     'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nVERSION_CODENAME=trixie\n', "13.1\n",
     "bookworm 12 8", True),
    ("an os-release without a codename falls back on debian_version's number",
     'PRETTY_NAME="Debian GNU/Linux 13"\n', "13.0\n", "bookworm 12 8", True),
    ("a testing system before its release, named in debian_version alone", None, "trixie/sid\n",
     "bookworm 12 8", True),
    ("Ubuntu, whose debian_version names a Debian release, is no Debian release",
     'PRETTY_NAME="Ubuntu 24.04.1 LTS"\nVERSION_CODENAME=noble\n', "trixie/sid\n",
     f"this host is Ubuntu 24.04.1 LTS (noble), which is none of the Debian releases known here: "
     f"{KNOWN}", False),
    ("a later Debian is told which releases are known",
     'PRETTY_NAME="Debian GNU/Linux forky/sid"\nVERSION_CODENAME=forky\n', "forky/sid\n",
     f"this host is Debian GNU/Linux forky/sid (forky), which is none of the Debian releases "
     f"known here: {KNOWN}", False),
    ("a system with neither file", None, None,
     "this host is a system without {os_release}, which is none of the Debian releases known "
     f"here: {KNOWN}", False),
]


class DebianRelease(unittest.TestCase):
    def test_the_other_release_or_the_known_ones(self):
        for what, os_release, debian_version, expected, succeeds in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                files = []
                for name, text in (("os-release", os_release),
                                   ("debian_version", debian_version)):
                    files.append(os.path.join(tmp, name))
                    if text is not None:
                        with open(files[-1], "w") as f:
                            f.write(text)
                run = subprocess.run(["bash", SCRIPT, "other", *files], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(run.stdout.strip(), expected.format(os_release=files[0]))
                self.assertEqual(run.returncode == 0, succeeds, run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
