"""A virtual desktop for end-to-end tests: Xvfb, a compositing manager, a painted background,
and the real vitreon.exe under Wine, judged only through X: windows, properties, screenshots and
XTEST input."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

DESKTOP_RGB = (0x33, 0x66, 0xCC)
SCREEN_W, SCREEN_H = 1280, 1024
SIZE = 256

# The OpenGL driver a test is registered for (tests/CMakeLists.txt): Wine's own WGL, or Mesa's
# Windows WGL native in the prefix's system32.
DRIVER = os.environ.get("VITREON_DRIVER", "wine")
# Wine's version as its build names it, in its ntdll.so and in `wine --version`.
WINE_BUILD = re.compile(rb"wine-(\d+)\.\d+")
# The project's build folder, where scripts/test.sh makes the prefixes the tests run in.
PROJECT_BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "build")


def wine_major(text):
    match = WINE_BUILD.search(text)
    return int(match.group(1)) if match else None


def path_wine_major():
    """The major version of the Wine that `wine` on the path is, or None."""
    try:
        return wine_major(subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, timeout=30).stdout)
    except OSError:
        return None


# The major version of the Wine it is registered for (tests/CMakeLists.txt), the host's or the
# other Debian release's in its sandbox; a test run by hand, with none named, is for the Wine it
# finds.
WINE = int(os.environ["VITREON_WINE"]) if "VITREON_WINE" in os.environ else path_wine_major()


# The Wine settings of scripts/lib/common.sh, for a test run by hand: no installers, no crash
# dialog, and nothing written into the user's home.
WINE_SETTINGS = {"WINEARCH": "win64", "WINEDEBUG": "-all",
                 "WINEDLLOVERRIDES": "mscoree=;mshtml=;winedbg.exe=d;winemenubuilder.exe=d"}


def project_prefix():
    """The prefix a test copies: the one its registration names in WINEPREFIX, one of the
    project's under build/, or when it is run by hand, the project's for its driver. A WINEPREFIX
    elsewhere, or in one of the temporary folders under build/ (build/tmp, build/other-wine/tmp), is
    a Wine user's own or a copy, or ~/.wine when none is set: it is never read, for its screen
    depth may be Wine's default of 24, and it is theirs."""
    named = os.environ.get("WINEPREFIX")
    if named:
        inside = os.path.relpath(os.path.realpath(named), os.path.realpath(PROJECT_BUILD))
        folders = inside.split(os.sep)
        if folders[0] not in (os.pardir, os.curdir) and "tmp" not in folders[:-1]:
            return named
    return os.path.join(PROJECT_BUILD, "wineprefix-mesa" if DRIVER == "mesa" else "wineprefix")


def copy_prefix(source, copy):
    """Copies a Wine prefix cheaply: its files as hard links, but the registry files outright,
    which Wine replaces rather than writes into, so that the copy's registry is its own. A copy
    on another filesystem than the prefix, where no hard link can be made, is a plain one."""
    if not os.path.isfile(os.path.join(source, "system.reg")):
        raise RuntimeError(f"no Wine prefix in {source}: ./scripts/test.sh makes it")
    same_filesystem = os.stat(source).st_dev == os.stat(os.path.dirname(copy)).st_dev
    result = subprocess.run(["cp", "-al" if same_filesystem else "-a", source, copy],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        lines = result.stderr.splitlines()
        raise RuntimeError(f"could not copy {source} to {copy} ({len(lines)} errors): "
                           + "; ".join(lines[:3]))
    for name in os.listdir(source):
        if name.endswith(".reg"):
            os.unlink(os.path.join(copy, name))
            shutil.copy2(os.path.join(source, name), os.path.join(copy, name))


def drop_screen_depth(prefix):
    """Takes the screen depth the project's prefixes are set to out of a prefix copy's registry,
    which is the copy's own, so that Wine runs it at its default, the X screen's depth of 24."""
    path = os.path.join(prefix, "user.reg")
    with open(path) as f:
        lines = f.readlines()
    with open(path, "w") as f:
        f.writelines(line for line in lines if not line.startswith('"ScreenDepth"='))


IMAGE_SCN_MEM_WRITE = 0x80000000


def _section_headers(image):
    """The section headers of a PE image: (name, offset of its flags, flags) for each."""
    header = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, header + 6)[0]
    first = header + 24 + struct.unpack_from("<H", image, header + 20)[0]
    for at in range(first, first + 40 * count, 40):
        yield (image[at:at + 8].rstrip(b"\0").decode(), at + 36,
               struct.unpack_from("<I", image, at + 36)[0])


def writable_sections(exe):
    """The names of the exe's sections that are loaded writable."""
    with open(exe, "rb") as f:
        return {name for name, _, flags in _section_headers(f.read())
                if flags & IMAGE_SCN_MEM_WRITE}


def copy_with_sections_writable(exe, copy, writable):
    """Copies an exe with the write flag of each section that writable names set or cleared, as
    its value says, the way a linker may lay them out. A name it has no section of is an error."""
    with open(exe, "rb") as f:
        image = bytearray(f.read())
    headers = list(_section_headers(image))
    missing = set(writable) - {name for name, _, _ in headers}
    if missing:
        raise ValueError(f"{exe} has no sections {sorted(missing)}")
    for name, at, flags in headers:
        if name in writable:
            flags = flags | IMAGE_SCN_MEM_WRITE if writable[name] else flags & ~IMAGE_SCN_MEM_WRITE
            struct.pack_into("<I", image, at, flags)
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    with open(copy, "wb") as f:
        f.write(image)


def _free_display():
    n = 120 + (os.getpid() % 200)
    while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    return f":{n}"


class Desktop:
    """Starts on enter, and ends every process it started on exit."""

    def __init__(self, gl=True, compositing=True, window_manager=False, default_depth=False):
        self.gl = gl
        # The prefix this desktop's own is copied from.
        self.source_prefix = project_prefix()
        self.compositing = compositing
        self.window_manager = window_manager
        self.default_depth = default_depth
        self.processes = []
        # Run by hand, a test has none of the scripts' Wine settings (scripts/lib/common.sh); Mesa's
        # shader cache is off, as for the unit tests (tests/CMakeLists.txt says why).
        self.env = dict(WINE_SETTINGS, **os.environ)
        self.env["MESA_SHADER_CACHE_DISABLE"] = "true"
        # Wine 10.0 aborts with TMPDIR set (docs/platform-faults.md): it gets the folder as TMP.
        if WINE == 10 and "TMPDIR" in self.env:
            self.env["TMP"] = self.env.pop("TMPDIR")
        # Beside the prefix, on its filesystem wherever the system's temporary folder is, so
        # that the copy can be made of hard links: build/tmp, or build/other-wine/tmp for the
        # other Wine's.
        scratch = os.path.join(os.path.dirname(self.source_prefix), "tmp")
        os.makedirs(scratch, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="vitreon-e2e-", dir=scratch)

    def __enter__(self):
        # A with-statement calls __exit__ only once __enter__ has returned: a desktop that failed
        # to start ends what it had started itself.
        try:
            return self._start()
        except BaseException:
            self.__exit__()
            raise

    def _start(self):
        # Before anything starts: a run meant for the other Wine that reached the host's fails here.
        version = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=30).stdout
        if wine_major(version) != WINE:
            raise RuntimeError(f"this test is for Wine {WINE}, but its wine is "
                               f"{version.decode(errors='replace').strip()}")
        for _attempt in range(5):
            self.display = _free_display()
            args = ["Xvfb", self.display, "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                    "-nolisten", "tcp"]
            if not self.gl:
                args += ["-extension", "GLX"]
            xvfb = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.env["DISPLAY"] = self.display
            if self._wait_for_server(xvfb):
                self.processes.append(xvfb)
                break
            xvfb.kill()
            xvfb.wait()
        else:
            raise RuntimeError("Xvfb did not start")
        if self.compositing:
            self._start_compositing()
        if self.window_manager:
            self._start_window_manager()
        self._paint_background()
        self._start_wine()
        return self

    def __exit__(self, *exc):
        # Ended and waited for, not killed outright: Xvfb removes its lock file as it ends, and a
        # lock left behind makes later desktops skip that display number.
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            if process.stderr:
                process.stderr.close()
        if self.processes:
            self._remove_own_lock()
        # Only once the copy is this desktop's: before that, WINEPREFIX is the caller's, perhaps
        # the prefix it copies, whose server serves other tests.
        if self.env.get("WINEPREFIX") == os.path.join(self.tmp, "wineprefix"):
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def _start_wine(self):
        """Gives this desktop a Wine prefix, and so a wineserver, of its own: the server keeps
        one foreground window and one keyboard focus for all its processes, so programs on
        another display would take the input meant for this one."""
        prefix = os.path.join(self.tmp, "wineprefix")
        copy_prefix(self.source_prefix, prefix)
        if self.default_depth:
            drop_screen_depth(prefix)
        self.env["WINEPREFIX"] = prefix
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=30)
        # Warmed before any test process runs, so Wine's service processes do not inherit a
        # test's pipes.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def _start_compositing(self):
        """Starts xcompmgr and waits until it has made its window on the root, as it does when it
        takes the screen's compositing over: a shot taken before that shows the layered window
        over black, its transparent pixels not blended, which a busy machine's first tests met.
        One that ended before that is started again."""
        for _ in range(3):
            compositor = subprocess.Popen(["xcompmgr", "-a"], env=self.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(compositor)
            deadline = time.monotonic() + 30
            while compositor.poll() is None and time.monotonic() < deadline:
                if '"xcompmgr"' in self.x("xwininfo", "-root", "-children"):
                    return
                time.sleep(0.05)
        raise RuntimeError("xcompmgr did not take the screen's compositing over")

    def _start_window_manager(self):
        """Starts openbox and waits until it manages the screen, as its check window on the
        root shows: a window mapped before that would be left unmanaged."""
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if "window id #" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
                return
            time.sleep(0.05)
        raise RuntimeError("openbox did not start managing the screen")

    def _remove_own_lock(self):
        """Removes a lock that our own server left, and never one of another server that has
        taken the number since."""
        lock = f"/tmp/.X{self.display[1:]}-lock"
        try:
            with open(lock) as f:
                owner = int(f.read().strip())
        except (OSError, ValueError):
            return
        if self.processes and owner == self.processes[0].pid:
            os.unlink(lock)

    def _wait_for_server(self, xvfb):
        """True once the server on this display answers and is the one just started: when two
        desktops start together and pick the same number, the other's server may answer while
        this one is giving up, and both would then share one display."""
        lock = f"/tmp/.X{self.display[1:]}-lock"
        for _ in range(100):
            if xvfb.poll() is not None:
                return False
            if subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                try:
                    with open(lock) as f:
                        return int(f.read().strip()) == xvfb.pid
                except (OSError, ValueError):
                    return False
            time.sleep(0.05)
        return False

    def _paint_background(self):
        path = os.path.join(self.tmp, "desktop.png")
        colour = "#%02x%02x%02x" % DESKTOP_RGB
        subprocess.run(["convert", "-size", f"{SCREEN_W}x{SCREEN_H}", f"xc:{colour}", path],
                       check=True)
        # display exits 1 even when it has painted the root window.
        subprocess.run(["display", "-window", "root", path], env=self.env, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def x(self, *args, timeout=10):
        """Runs an X tool on this desktop and returns what it printed."""
        result = subprocess.run(list(args), env=self.env, timeout=timeout,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return result.stdout

    def start_vitreon(self, exe, cwd=None):
        process = subprocess.Popen(["wine", exe], env=self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(process)
        return process

    def run_windows_program(self, exe, *args, timeout=30):
        """Runs another Windows program to its end in this desktop's prefix, beside whatever runs
        there, and returns its exit code and what it printed."""
        result = subprocess.run(["wine", exe, *args], env=self.env, timeout=timeout,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        return result.returncode, result.stdout

    def opengl_driver(self, process):
        """The OpenGL driver the running process has loaded, as the files it maps show: "mesa"
        for Mesa's opengl32.dll and libgallium_wgl.dll from this prefix's system32, "wine" for
        Wine's builtin opengl32.dll with its Unix side, None for anything else."""
        with open(f"/proc/{process.pid}/maps") as maps:
            files = {fields[5].strip() for fields in (line.split(None, 5) for line in maps)
                     if len(fields) == 6}
        system32 = os.path.realpath(os.path.join(self.env["WINEPREFIX"], "drive_c", "windows",
                                                 "system32"))

        def mapped(name):
            return {os.path.realpath(path) for path in files
                    if os.path.basename(path).lower() == name}

        opengl, gallium, unix_side = (mapped("opengl32.dll"), mapped("libgallium_wgl.dll"),
                                      mapped("opengl32.so"))
        native = {os.path.join(system32, "opengl32.dll")}
        if opengl == native and gallium and not unix_side:
            return "mesa"
        if len(opengl) == 1 and opengl != native and unix_side and not gallium:
            return "wine"
        return None

    def wine_version(self, process):
        """The major version of the Wine the running process is on, from the build name in the
        ntdll.so it has mapped, or None when it maps none or several."""
        with open(f"/proc/{process.pid}/maps") as maps:
            paths = {fields[5].strip() for fields in (line.split(None, 5) for line in maps)
                     if len(fields) == 6 and os.path.basename(fields[5].strip()) == "ntdll.so"}
        if len(paths) != 1:
            return None
        with open(paths.pop(), "rb") as ntdll:
            return wine_major(ntdll.read())

    def assert_driver(self, test, process):
        """Fails the test when the program runs on another OpenGL driver or Wine than the test is
        registered for: a prefix that quietly fell back to Wine's builtin, or a run for the other
        Wine that reached the host's, would otherwise pass every test on the wrong one."""
        test.assertEqual(self.opengl_driver(process), DRIVER,
                         f"the program is not on the {DRIVER} OpenGL driver")
        test.assertEqual(self.wine_version(process), WINE,
                         f"the program does not run under Wine {WINE}")

    def find_windows(self, visible_only=False):
        """The X windows of vitreon.exe; Wine replaces the X window of a layered window after its
        first update, so callers look again instead of keeping an id."""
        args = ["xdotool", "search"]
        if visible_only:
            args.append("--onlyvisible")
        args += ["--class", "vitreon.exe"]
        return [int(w) for w in self.x(*args).split()]

    def wait_for_window(self, predicate=lambda w: True, visible_only=True, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.find_windows(visible_only):
                if predicate(window):
                    return window
            time.sleep(0.05)
        return None

    def title(self, window):
        match = re.search(r'WM_NAME\([^)]*\) = "(.*)"', self.x("xprop", "-id", str(window),
                                                              "WM_NAME"))
        return match.group(1) if match else None

    def geometry(self, window):
        info = self.x("xwininfo", "-id", str(window))
        fields = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                          ("width", "Width"), ("height", "Height"), ("depth", "Depth")):
            match = re.search(rf"{name}:\s+(-?\d+)", info)
            fields[key] = int(match.group(1)) if match else None
        fields["viewable"] = "IsViewable" in info
        return fields

    def net_wm_state(self, window):
        return self.x("xprop", "-id", str(window), "_NET_WM_STATE")

    def screenshot(self, x=0, y=0, w=SCREEN_W, h=SCREEN_H, name="shot.png"):
        """Returns (path, rows of (r, g, b)) for a region of the root window."""
        path = os.path.join(self.tmp, name)
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", path],
                       env=self.env, check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                             stdout=subprocess.PIPE, timeout=20).stdout
        rows = [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)]
                for r in range(h)]
        return path, rows

    # Real input through XTEST: Wine ignores synthetic events sent to a window.
    def mouse_move(self, x, y):
        self.x("xdotool", "mousemove", str(x), str(y))

    def click(self, x, y):
        self.x("xdotool", "mousemove", str(x), str(y), "click", "1")

    def drag(self, x0, y0, x1, y1, steps=10):
        self.x("xdotool", "mousemove", str(x0), str(y0), "mousedown", "1")
        for i in range(1, steps + 1):
            time.sleep(0.03)
            self.x("xdotool", "mousemove", str(x0 + (x1 - x0) * i // steps),
                   str(y0 + (y1 - y0) * i // steps))
        time.sleep(0.1)
        self.x("xdotool", "mouseup", "1")

    def key(self, name):
        self.x("xdotool", "key", name)

    def press_escape_on(self, x, y):
        """Esc as a user gives it: a click on an opaque pixel at (x, y) gives the window the
        focus, then a real key press."""
        self.click(x, y)
        time.sleep(0.3)
        self.key("Escape")

    def window_under_pointer(self):
        match = re.search(r"window:(\d+)", self.x("xdotool", "getmouselocation"))
        return int(match.group(1)) if match else None

    def root_window(self):
        match = re.search(r"Window id: (0x[0-9a-f]+)", self.x("xwininfo", "-root"))
        return int(match.group(1), 16) if match else None


def fps_of(title):
    match = re.fullmatch(r"(-?\d+) FPS", title or "")
    return int(match.group(1)) if match else None


def wait_exit(process, timeout):
    """The exit code, or None when the process had to be killed. What the process wrote to its
    standard error is printed, so that a failure says why."""
    try:
        code = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        code = None
    if process.stderr and code != 0:
        print(process.stderr.read().decode(errors="replace")[-4000:], file=sys.stderr)
    return code


def is_desktop(pixel):
    return all(abs(a - b) <= 2 for a, b in zip(pixel, DESKTOP_RGB))


def is_black_check(pixel):
    return max(pixel) < 40


def is_white_check(pixel):
    return min(pixel) > 120 and max(pixel) - min(pixel) <= 8


def region(rows, x, y, w, h):
    return [row[x:x + w] for row in rows[y:y + h]]


def cube_faults(rows, x, y):
    """What is wrong with the window's square at (x, y) in a screenshot, as two lists: around the
    cube, where the desktop must show at its corners, and inside it, where the middle must be
    the cube's black and lit white checks with no desktop showing through."""
    window = region(rows, x, y, SIZE, SIZE)
    around = [f"corner {cx}, {cy} of the window shows {window[cy][cx]}, not the desktop"
              for cx, cy in ((1, 1), (SIZE - 2, 1), (1, SIZE - 2), (SIZE - 2, SIZE - 2))
              if not is_desktop(window[cy][cx])]
    middle = [p for row in region(window, 64, 64, 128, 128) for p in row]
    inside = []
    if any(is_desktop(p) for p in middle):
        inside.append("the desktop shows through the middle of the cube")
    black = sum(map(is_black_check, middle))
    white = sum(map(is_white_check, middle))
    if black <= len(middle) // 10:
        inside.append(f"too few black checks ({black} of {len(middle)})")
    if white <= len(middle) // 10:
        inside.append(f"too few white checks ({white} of {len(middle)})")
    return around, inside


def assert_cube_over_desktop(test, rows, x, y, what):
    """The window's square at (x, y) in a screenshot: the desktop shows at its corners and
    the cube in the middle, in black and lit white checks."""
    around, inside = cube_faults(rows, x, y)
    if around or inside:
        test.fail(f"{what}: {'; '.join(around + inside)}")


# Wine 10 now and then shows the window half-updated, part of the cube exactly black, and a shot
# a moment later a whole frame (docs/platform-faults.md). Its bad shots come in spells, so the
# first retake comes soon and the last one after the longest spell seen there has passed.
RETAKE_PAUSES = (0.3, 1.5)
# The count of exactly black pixels in the middle: a whole frame's black checks are about half
# of it, and far more is Wine's blackened surface showing through.
RETAKE_LINE = ("Retaken under Wine 10: {test}: {what}: {fault} "
               "({zeros} of the middle exactly black; take {take} of {takes})")


def shoot_cube_over_desktop(test, shoot, x, y, what, wine=WINE):
    """Judges the window's square at (x, y) in the screenshot that shoot() takes, as
    assert_cube_over_desktop does, and returns the shot's rows. Under Wine 10 a shot whose cube
    inside fails is taken again, once after each of RETAKE_PAUSES, and each retake is said on
    the standard output and in the file VITREON_RETAKE_LOG names; what lies around the cube is
    judged on every take and never retaken, and nothing is retaken under another Wine."""
    takes = 1 + (len(RETAKE_PAUSES) if wine == 10 else 0)
    for take in range(1, takes + 1):
        rows = shoot()
        around, inside = cube_faults(rows, x, y)
        if around:
            test.fail(f"{what}: {'; '.join(around)}")
        if not inside:
            return rows
        if take == takes:
            break
        zeros = sum(p == (0, 0, 0) for row in region(rows, x + 64, y + 64, 128, 128) for p in row)
        line = RETAKE_LINE.format(test=os.environ.get("VITREON_TEST", test.id()), what=what,
                                  fault="; ".join(inside), zeros=zeros, take=take, takes=takes)
        print(line, flush=True)
        log = os.environ.get("VITREON_RETAKE_LOG")
        if log:
            with open(log, "a") as f:
                f.write(line + "\n")
        time.sleep(RETAKE_PAUSES[take - 1])
    test.fail(f"{what}: {'; '.join(inside)}, on each of {takes} takes")
