"""The link check itself, on small trees of its own: each case is a README and the files beside
it, and the links the check must call broken. A check that passed everything would pass the
project's documents too, so it is shown here that it finds what it is for."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_links import broken_links, main  # noqa: E402

FILES = {
    "docs/design.md": "# Design\n\n## How a frame travels\n\n## Why `UpdateLayeredWindow`?\n"
                      "\n## Notes\n\n## Notes\n\n```sh\n# not a heading\n```\n",
    "docs/picture.png": "",
    "LICENSE": "",
}

# (what the case shows, README text, targets that must be reported)
CASES = [
    ("a link to a file that exists", "[License](LICENSE)", []),
    ("a link to a file that is missing", "[Changes](CHANGELOG.md)", ["CHANGELOG.md"]),
    ("an image that exists", "![Cube](docs/picture.png)", []),
    ("an image that is missing", "![Cube](docs/vitreon.gif)", ["docs/vitreon.gif"]),
    ("an image with a title", '![Cube](docs/missing.png "The cube")', ["docs/missing.png"]),
    ("an image inside a link", "[![Cube](docs/none.png)](docs/picture.png)", ["docs/none.png"]),
    ("an HTML image", '<img src="docs/gone.png" alt="">', ["docs/gone.png"]),
    ("a reference definition", "[design]: docs/nothing.md", ["docs/nothing.md"]),
    ("a folder", "[Docs](docs/)", []),
    ("an anchor that is a heading", "[Frames](docs/design.md#how-a-frame-travels)", []),
    ("an anchor made from code and punctuation",
     "[Why](docs/design.md#why-updatelayeredwindow)", []),
    ("the second of two equal headings", "[Notes](docs/design.md#notes-1)", []),
    ("an anchor that is no heading", "[Frames](docs/design.md#frames)",
     ["docs/design.md#frames"]),
    ("a comment in a code block is no heading", "[No](docs/design.md#not-a-heading)",
     ["docs/design.md#not-a-heading"]),
    ("an anchor in the same file", "# Vitreon\n\n[Top](#vitreon) [Gone](#gone)", ["#gone"]),
    ("web links and mail are not followed",
     "[Web](https://example.org/x.md) [Mail](mailto:someone@example.org)", []),
    ("links in code are not links",
     "`[a](missing.md)`\n\n```md\n![b](missing.png)\n```", []),
    ("an escaped space in a path", "[Spaces](docs/my%20notes.md)", ["docs/my%20notes.md"]),
]


class LinkCheck(unittest.TestCase):
    def make_tree(self, readme):
        root = tempfile.mkdtemp(prefix="vitreon-links-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        for name, text in {**FILES, "README.md": readme}.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def test_each_case_reports_exactly_its_broken_links(self):
        for what, readme, expected in CASES:
            with self.subTest(what):
                root = self.make_tree(readme)
                found = [target for _, target, _ in broken_links(os.path.join(root, "README.md"))]
                self.assertEqual(found, expected)

    def test_a_broken_link_in_docs_fails_the_run_and_names_its_line(self):
        root = self.make_tree("[Design](docs/design.md)")
        with open(os.path.join(root, "docs", "testing.md"), "w", encoding="utf-8") as f:
            f.write("# Testing\n\nSee [the suites](suites.md).\n")
        self.assertEqual(main(root), 1)
        self.assertEqual(broken_links(os.path.join(root, "docs", "testing.md")),
                         [(3, "suites.md", "no such file")])

    def test_a_tree_without_a_readme_fails(self):
        root = tempfile.mkdtemp(prefix="vitreon-links-")
        self.addCleanup(os.rmdir, root)
        self.assertEqual(main(root), 1)


if __name__ == "__main__":
    unittest.main()
