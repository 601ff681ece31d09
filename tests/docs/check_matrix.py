"""Checks the test matrix of docs/testing.md against what the two builds register and run: for
each row (a build and a name prefix), its "Leaves out" column must name every test that the
other rows run and that row does not, and nothing that row runs; and each build and prefix that
runs a test must have its row.

A test's base name is its name without the row's prefix (mesa., wine10., wine10.mesa.): the same
base name in two rows is the same test on another driver or Wine. The column's patterns are its
code spans: `e2e.no_opengl_e2e` names one test, `build.*` every test whose base name starts with
build.; "nothing" is no pattern. A build's tests are read from its CTestTestfile.cmake and the
lists that GoogleTest's discovery wrote beside it (a build whose lists are not written yet takes
the mingw-w64 build's, from the same sources), and the clang build runs what its test preset's
filter leaves.

Usage: check_matrix.py SOURCE_DIR MINGW_BUILD_DIR CLANG_BUILD_DIR"""

import json
import os
import re
import sys

PREFIXES = ["wine10.mesa.", "wine10.", "mesa.", ""]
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
    for prefix in PREFIXES:
        if name.startswith(prefix):
            return prefix, name[len(prefix):]
    raise AssertionError("unreachable: the empty prefix matches every name")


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


def matrix_rows(testing_md):
    """(line number, build, prefix, patterns) of each row of the table with a "Leaves out"
    column."""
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
            rows.append((number, build, prefix, CODE_SPAN.findall(row["Leaves out"])))
    return rows


def matches(pattern, name):
    if pattern.endswith(".*"):
        return name.startswith(pattern[:-1])
    return name == pattern


def faults(source_dir, mingw_dir, clang_dir):
    testing_md = os.path.join(source_dir, "docs", "testing.md")
    ran = runs(source_dir, mingw_dir, clang_dir)
    every = set().union(*ran.values())
    found = []
    rows = matrix_rows(testing_md)
    if not rows:
        return [f"{testing_md}: no table with a 'Name prefix' and a 'Leaves out' column"]
    told = set()
    for number, build, prefix, patterns in rows:
        where = f"docs/testing.md:{number}: the {build} build's row '{prefix or 'none'}'"
        told.add((build, prefix))
        own = ran.get((build, prefix), set())
        if not own:
            found.append(f"{where} runs no test")
            continue
        left_out = every - own
        for name in sorted(left_out):
            if not any(matches(pattern, name) for pattern in patterns):
                found.append(f"{where} does not say that it leaves out {name}")
        for pattern in patterns:
            if not any(matches(pattern, name) for name in left_out):
                ran_too = sorted(name for name in own if matches(pattern, name))
                found.append(f"{where} says it leaves out {pattern}, which "
                             + (f"it runs: {', '.join(ran_too[:3])}" if ran_too
                                else "names no test"))
    for build, prefix in sorted(set(ran) - told):
        found.append(f"docs/testing.md has no row for the {build} build's tests named "
                     f"'{prefix}*' ({len(ran[(build, prefix)])} of them)")
    return found


def main():
    source_dir, mingw_dir, clang_dir = sys.argv[1:4]
    found = faults(source_dir, mingw_dir, clang_dir)
    for fault in found:
        print(fault)
    if not found:
        print("The test matrix's 'Leaves out' column is what the registrations leave out.")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
