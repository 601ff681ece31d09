"""Shows the faults of docs/platform-faults.md again under the Wine that `wine` runs. Each fault
is shown beside a run that must not show it, and gets one line: "still there" or "gone", with
its counts, or "not told" when the run beside it went wrong too, or its own run did neither. It
runs only on virtual desktops of tests/e2e/desktop.py, each with its own copy of the project's
prefix that WINEPREFIX names, all of which end with it.

    platform_faults.py TESTS_DIR [SHOTS]

TESTS_DIR is the test build's folder with layered_checker.exe, pbuffer_readback.exe,
delay_bound.exe and faults-planted/. VITREON_WINE names the Wine's major version, as for the
end-to-end tests."""

import concurrent.futures
import contextlib
import os
import re
import shutil
import subprocess
import sys
import signal
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import SIZE, Desktop, copy_with_sections_writable  # noqa: E402

# layered_checker.exe's two greys, which are every pixel it presents.
CHECKER_GREYS = {(0x50,) * 3, (0xB0,) * 3}
# More desktops at once keep the machine busier and show the half-updated window more often (the
# counts on four desktops and on eight: docs/platform-faults.md).
DESKTOPS = 8
PIXELS = 256 * 256
READ_BACK = re.compile(r"(\d+) of \d+ pixels read back as cleared")
SOFTPIPE = {"GALLIUM_DRIVER": "softpipe", "LIBGL_ALWAYS_SOFTWARE": "1"}
# A Wine program given this code to end with has run; one that aborts ends with SIGABRT.
RAN = 7
ABORTED = -signal.SIGABRT
# The codes that faults-planted/version.dll and imm32.dll end any process that loads them with
# (tests/CMakeLists.txt).
PLANTED = {"version": 74, "imm32": 75}
DEPTH_24_RUNS = 3
# What Wine prints of a write to a read-only page that nothing handles.
WRITE_FAULT = "Unhandled page fault on write access"
# Set when the run is ended early, so that the shooting threads stop and the desktops can end.
STOPPING = threading.Event()


def judge_checker_shot(rows):
    """What a screenshot of layered_checker.exe's window shows: "whole" when every pixel is one
    of its greys, "half-updated" when the others are all exactly black, as Wine 10 shows a window
    it has blackened and not yet blended the new frame into, and "other" for anything else, the
    window missing among it."""
    pixels = [p for row in rows for p in row]
    black = sum(p == (0, 0, 0) for p in pixels)
    grey = sum(p in CHECKER_GREYS for p in pixels)
    if grey == len(pixels):
        return "whole"
    if black and black + grey == len(pixels):
        return "half-updated"
    return "other"


def verdict(shown, told):
    """ "still there" when the fault's run showed it, "gone" when it did not, and "not told" when
    the run beside it went wrong or the fault's own run did neither (shown is None)."""
    if not told or shown is None:
        return "not told"
    return "still there" if shown else "gone"


def exit_code(code):
    """An exit code as a shell gives it: 128 and the signal's number for a process killed."""
    if code is None:
        return "none (killed after the time allowed)"
    return str(128 - code if code < 0 else code)


def layered_window_line(seen):
    """seen: the count of shots of each kind that judge_checker_shot gives."""
    taken = sum(seen.values())
    told = seen["whole"] > 0 and seen["other"] == 0
    return (verdict(seen["half-updated"] > 0, told),
            f"{seen['half-updated']} of {taken} shots half-updated, {seen['whole']} whole, "
            f"{seen['other']} other")


def depth_24_line(codes_24, code_32):
    """The exit codes of pbuffer_readback.exe at depth 24, and of one run at depth 32."""
    ones = codes_24.count(1)
    shown = None
    if ones == len(codes_24):
        shown = True
    elif codes_24.count(0) == len(codes_24):
        shown = False
    return (verdict(shown, code_32 == 0),
            f"exit code 1 in {ones} of {len(codes_24)} runs at depth 24; at depth 32, "
            f"exit code {exit_code(code_32)}")


def softpipe_line(softpipe, llvmpipe):
    """The pixels read back as cleared on softpipe and on llvmpipe, None where none were told."""
    told = llvmpipe == PIXELS
    shown = None if softpipe is None else softpipe < PIXELS
    return (verdict(shown, told),
            f"softpipe read back {softpipe} and llvmpipe {llvmpipe} of {PIXELS} pixels")


def tmpdir_line(code_with, code_without):
    """The exit codes of `cmd /c exit 7` with TMPDIR set and without: the fault is the abort
    that "free(): invalid pointer" gives."""
    shown = {RAN: False, ABORTED: True, 128 - ABORTED: True}.get(code_with)
    return (verdict(shown, code_without == RAN),
            f"exit code {exit_code(code_with)} with TMPDIR=/tmp, "
            f"{exit_code(code_without)} without")


def virtual_desktop_line(ran_32, ran_24):
    """Whether a program started in a virtual desktop ran, at depth 32 and at depth 24."""
    return (verdict(not ran_32, ran_24),
            f"a program in it ran at depth 32: {'yes' if ran_32 else 'no'}, "
            f"at depth 24: {'yes' if ran_24 else 'no'}")


def planted_line(codes, code_plain):
    """The exit codes of an exe beside the planted DLLs, with a native-first override for each in
    turn (by name), and with none."""
    loaded = [name for name, code in codes.items() if code == PLANTED[name]]
    shown = bool(loaded) if all(code in (0, PLANTED[n]) for n, code in codes.items()) else None
    return (verdict(shown, code_plain == 0),
            ", ".join(f"{name}=n,b: exit code {exit_code(code)}" for name, code in codes.items())
            + f" ({' and '.join(f'{PLANTED[n]}' for n in codes)} are the plants'); "
            f"with neither, {exit_code(code_plain)}")


def read_only_idata_line(code_writable, code_read_only, write_fault):
    """The exit codes of delay_bound.exe with its .idata writable and read-only, and whether Wine
    reported a write fault in the read-only run."""
    shown = {RAN: False}.get(code_read_only, True if write_fault else None)
    return (verdict(shown, code_writable == RAN),
            f"exit code {exit_code(code_writable)} with .idata writable; read-only, "
            f"{exit_code(code_read_only)}, {'with' if write_fault else 'without'} Wine's "
            f'"{WRITE_FAULT}"')


def run_wine(desktop, args, extra_env=None, timeout=60):
    """Runs a Wine program on the desktop; its exit code (None when it had to be killed) and
    what it printed."""
    env = dict(desktop.env, **(extra_env or {}))
    try:
        result = subprocess.run(["wine", *args], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return result.returncode, result.stdout.decode(errors="replace")


def read_back(desktop, exe, extra_env=None):
    """pbuffer_readback.exe's exit code, and the count of pixels it read back as cleared."""
    code, out = run_wine(desktop, [exe], extra_env)
    match = READ_BACK.search(out)
    return code, int(match.group(1)) if match else None


def bind_delay_loaded(desktop, exe, writable):
    """Runs a copy of delay_bound.exe whose .idata is writable or read-only as writable says: its
    exit code (None when it had to be killed) and whether Wine reported a write fault."""
    copy = os.path.join(desktop.tmp, "writable" if writable else "read-only",
                        os.path.basename(exe))
    copy_with_sections_writable(exe, copy, {".idata": writable})
    try:
        result = subprocess.run(["wine", copy], env=desktop.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return None, False
    return result.returncode, WRITE_FAULT in result.stderr.decode(errors="replace")


def ran_in_virtual_desktop(desktop):
    """Whether a program started in a virtual desktop ran: it leaves a mark in the prefix's C:
    drive, for Wine 10 passes on no output of a program run in one."""
    mark = os.path.join(desktop.env["WINEPREFIX"], "drive_c", "faults-ran.txt")
    if os.path.exists(mark):
        os.unlink(mark)
    run_wine(desktop, ["explorer", "/desktop=faults,320x240", "cmd", "/c",
                       r"echo ran>C:\faults-ran.txt"])
    return os.path.exists(mark)


def shoot_checker(desktop, exe, shots):
    """Starts layered_checker.exe on the desktop and counts its shots of each kind."""
    desktop.processes.append(subprocess.Popen(
        ["wine", exe], env=desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL))
    seen = {"whole": 0, "half-updated": 0, "other": 0}
    deadline = time.monotonic() + 15
    while not desktop.x("xdotool", "search", "--onlyvisible", "--class", "layered_checker.exe"):
        if time.monotonic() > deadline:
            return seen
        time.sleep(0.05)
    for _ in range(shots):
        if STOPPING.is_set():
            break
        seen[judge_checker_shot(desktop.screenshot(0, 0, SIZE, SIZE)[1])] += 1
    return seen


def layered_window(exe, shots):
    """Shoots layered_checker.exe on DESKTOPS desktops at once, the shots given in all."""
    with contextlib.ExitStack() as stack:
        desktops = [stack.enter_context(Desktop()) for _ in range(DESKTOPS)]
        with concurrent.futures.ThreadPoolExecutor(DESKTOPS) as pool:
            try:
                counts = list(pool.map(lambda d: shoot_checker(d, exe, shots // DESKTOPS),
                                       desktops))
            except BaseException:
                STOPPING.set()
                raise
    return layered_window_line({kind: sum(c[kind] for c in counts) for kind in counts[0]})


def end_on_signal(signum, _frame):
    """Ends the run as an interrupt does, through every desktop's exit."""
    raise SystemExit(128 + signum)


def main():
    signal.signal(signal.SIGTERM, end_on_signal)
    tests_dir = sys.argv[1]
    shots = int(sys.argv[2]) if len(sys.argv) > 2 else 800
    checker = os.path.join(tests_dir, "layered_checker.exe")
    readback = os.path.join(tests_dir, "pbuffer_readback.exe")
    planted = os.path.join(tests_dir, "faults-planted")
    bound = os.path.join(tests_dir, "delay_bound.exe")
    wine = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, text=True,
                          timeout=30).stdout.split()[0]

    def say(title, line):
        print(f"{wine}: {title}: {line[0]} ({line[1]})", flush=True)

    say("a layered window shown half-updated", layered_window(checker, shots))
    with Desktop() as desktop:
        code_32, llvmpipe = read_back(desktop, readback)
        softpipe = read_back(desktop, readback, SOFTPIPE)[1]
        ran_32 = ran_in_virtual_desktop(desktop)
        tmpdir = (run_wine(desktop, ["cmd", "/c", f"exit {RAN}"], {"TMPDIR": "/tmp"})[0],
                  run_wine(desktop, ["cmd", "/c", f"exit {RAN}"])[0])
        beside = os.path.join(desktop.tmp, "planted")
        shutil.copytree(planted, beside)
        exe = shutil.copy(readback, beside)
        overrides = desktop.env.get("WINEDLLOVERRIDES", "")
        planted_codes = ({name: run_wine(desktop, [exe],
                                         {"WINEDLLOVERRIDES": f"{overrides};{name}=n,b"})[0]
                          for name in PLANTED},
                         run_wine(desktop, [exe])[0])
        idata = (bind_delay_loaded(desktop, bound, True)[0],
                 *bind_delay_loaded(desktop, bound, False))
    with Desktop(default_depth=True) as desktop:
        codes_24 = [read_back(desktop, readback)[0] for _ in range(DEPTH_24_RUNS)]
        ran_24 = ran_in_virtual_desktop(desktop)
    say("exit code 1 at screen depth 24", depth_24_line(codes_24, code_32))
    say("no virtual desktop at depth 32", virtual_desktop_line(ran_32, ran_24))
    say("softpipe's empty read-back over GLX", softpipe_line(softpipe, llvmpipe))
    say("abort at start with TMPDIR set", tmpdir_line(*tmpdir))
    say("plants of version.dll and imm32.dll loaded", planted_line(*planted_codes))
    say("a delay-load binding faulting on read-only .idata", read_only_idata_line(*idata))


if __name__ == "__main__":
    main()
