"""Checks the test matrix of docs/testing.md against what the two builds register and run on this
host: for each row (a build and a name prefix), its "Leaves out" column must name every test that
the other rows of its kind run and that row does not, and nothing that row runs; and each build
and prefix that runs a test must have its row.

A test that runs under a Wine of its own is named by it: wine<N>. and wine<N>.mesa. are its
prefixes, N the Wine's major version; the other tests have none. The rows of these two kinds are
held to each other's alone. The table writes the host's Wine as <host> and the other Debian
release's as <other> (`wine<host>.mesa.`), since which is which depends on the host; they are
given here. A test's base name is its name without its prefix: the same base name in two rows is
the same test on another driver or Wine. The column's patterns are its code spans:
`e2e.no_opengl_e2e` names one test, `build.*` every test whose base name starts with build.;
"nothing" is no pattern. A build's tests are read from its CTestTestfile.cmake and the lists that
GoogleTest's discovery wrote beside it (a build whose lists are not written yet takes the
mingw-w64 build's, from the same sources), and the clang build runs what its test preset's filter
leaves. On a host with no other Wine, its rows are passed over, and so is a pattern that then
names no test.

Usage: check_matrix.py SOURCE_DIR MINGW_BUILD_DIR CLANG_BUILD_DIR HOST_WINE [OTHER_WINE]"""

import json
import os
import re
import sys

PREFIX = re.compile(r"^(wine\d+\.(mesa\.)?)?")
ADD_TEST = re.compile(r"^add_test\(\s*\[=\[(.*?)\]=\]", re.M)
INCLUDE = re.compile(r'^\s*include\("([^"]*)"\)', re.M)
EXECUTABLE = re.compile(r"TEST_EXECUTABLE \[==\[(.*?)\]==\]")
TEST_PREFIX = re.compile(r"TEST_PREFIX \[==\[(.*?)\]==\]")
CODE_SPAN = re.compile(r"`([^`]+)`")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def split_name(name):
    """(prefix, base name) of a registered test."""
    prefix = PREFIX.match(name).group(0)
    return prefix, name[len(prefix):]


def discovered(include_file, fallback_dir):
    """The names a GoogleTest include file registers: its executable's cases, with its prefix."""
    text = read(include_file)
    executable = os.path.basename(EXECUTABLE.search(text).group(1))
    prefix = TEST_PREFIX.search(text).group(1)
    own = include_file.replace("_include.cmake", "_tests.cmake")
    stem = executable[:-len(".exe")] if executable.endswith(".exe") else executable
    listed = own if os.path.exists(own) else os.path.join(fallback_dir, f"{stem}[1]_tests.cmake")
    names = [split_name(name)[1] for name in ADD_TEST.findall(read(listed))]
    return [prefix + name for name in names]


def registered(build_dir, fallback_dir):
    """Every test name that a build's tests/CTestTestfile.cmake registers, wherever it includes
    it from."""
    names = []
    pending = [os.path.join(build_dir, "tests", "CTestTestfile.cmake")]
    while pending:
        path = pending.pop(0)
        text = read(path)
        if path.endswith("_include.cmake"):
            names += discovered(path, fallback_dir)
            continue
        names += ADD_TEST.findall(text)
        pending += INCLUDE.findall(text)
    return names


def preset_exclusion(source_dir, preset):
    presets = json.loads(read(os.path.join(source_dir, "CMakePresets.json")))
    for test_preset in presets["testPresets"]:
        if test_preset["name"] == preset:
            return test_preset.get("filter", {}).get("exclude", {}).get("name")
    return None


def runs(source_dir, mingw_dir, clang_dir):
    """{(build, prefix): set of base names} of what each build runs."""
    result = {}
    for build, build_dir in (("mingw-w64", mingw_dir), ("clang", clang_dir)):
        exclude = preset_exclusion(source_dir, build.split("-")[0])
        for name in registered(build_dir, os.path.join(mingw_dir, "tests")):
            if exclude and re.search(exclude, name):
                continue
            prefix, base = split_name(name)
            result.setdefault((build, prefix), set()).add(base)
    return result


def matrix_rows(testing_md, wines):
    """(line number, build, prefix, patterns) of each row of the table with a "Leaves out"
    column, its prefix's <host> and <other> replaced by the Wines given; None in place of the
    prefix of a row for a Wine that this host does not have."""
    rows = []
    columns = None
    for number, line in enumerate(read(testing_md).splitlines(), 1):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|"):
            columns = None
        elif "Leaves out" in cells and "Name prefix" in cells:
            columns = cells
        elif columns and not set(line) <= set("|-: "):
            row = dict(zip(columns, cells))
            build = "clang" if "clang" in row["Build"] else "mingw-w64"
            prefix_spans = CODE_SPAN.findall(row["Name prefix"])
            prefix = prefix_spans[0] if prefix_spans else ""
            for name, wine in wines.items():
                if f"<{name}>" in prefix:
                    prefix = prefix.replace(f"<{name}>", wine) if wine else None
            rows.append((number, build, prefix, CODE_SPAN.findall(row["Leaves out"])))
    return rows


def matches(pattern, name):
    if pattern.endswith(".*"):
        return name.startswith(pattern[:-1])
    return name == pattern


def faults(source_dir, mingw_dir, clang_dir, host_wine, other_wine=""):
    testing_md = os.path.join(source_dir, "docs", "testing.md")
    ran = runs(source_dir, mingw_dir, clang_dir)
    # What the rows of each kind run: those of a Wine, and those of none.
    every = {kind: set().union(*(names for (_, prefix), names in ran.items()
                                 if bool(prefix) == kind))
             for kind in (True, False)}
    found = []
    rows = matrix_rows(testing_md, {"host": host_wine, "other": other_wine})
    if not rows:
        return [f"{testing_md}: no table with a 'Name prefix' and a 'Leaves out' column"]
    told = set()
    for number, build, prefix, patterns in rows:
        if prefix is None:
            continue
        where = f"docs/testing.md:{number}: the {build} build's row '{prefix or 'none'}'"
        told.add((build, prefix))
        own = ran.get((build, prefix), set())
        if not own:
            found.append(f"{where} runs no test")
            continue
        left_out = every[bool(prefix)] - own
        for name in sorted(left_out):
            if not any(matches(pattern, name) for pattern in patterns):
                found.append(f"{where} does not say that it leaves out {name}")
        for pattern in patterns:
            if not any(matches(pattern, name) for name in left_out):
                if not other_wine and not any(matches(pattern, name) for name in own):
                    continue
                ran_too = sorted(name for name in own if matches(pattern, name))
                found.append(f"{where} says it leaves out {pattern}, which "
                             + (f"it runs: {', '.join(ran_too[:3])}" if ran_too
                                else "names no test"))
    for build, prefix in sorted(set(ran) - told):
        found.append(f"docs/testing.md has no row for the {build} build's tests named "
                     f"'{prefix}*' ({len(ran[(build, prefix)])} of them)")
    return found


def main():
    source_dir, mingw_dir, clang_dir, host_wine = sys.argv[1:5]
    other_wine = sys.argv[5] if len(sys.argv) > 5 else ""
    found = faults(source_dir, mingw_dir, clang_dir, host_wine, other_wine)
    for fault in found:
        print(fault)
    if not found:
        print("The test matrix's 'Leaves out' column is what the registrations leave out.")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
