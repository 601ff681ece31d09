"""The real vitreon.exe left running for a minute: its frame-rate text keeps coming once a second,
its memory holds steady, and a real Esc still ends it with 0."""

import subprocess
import sys
import threading
import time
import unittest

from desktop import Desktop, fps_of, wait_exit

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else "vitreon.exe"

RUN_SECONDS = 60.0
SETTLE_SECONDS = 10.0
LONGEST_GAP_ALLOWED = 2.0
GROWTH_ALLOWED_KIB = 1024


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


class TitleWatch:
    """Records the time of every change X reports to a window's WM_NAME. A property change is
    reported even when the text stays the same, so two equal rates in a row still count as two
    ticks, which polling the text could not tell apart."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.changes = []
        self.lock = threading.Lock()
        self.spy = None

    def watch(self, window):
        self.stop()
        self.spy = subprocess.Popen(["xprop", "-id", str(window), "-spy", "WM_NAME"],
                                    env=self.desktop.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, args=(self.spy,), daemon=True).start()

    def _read(self, spy):
        with spy.stdout:
            for line in spy.stdout:
                text = line.partition(" = ")[2].strip().strip('"')
                with self.lock:
                    self.changes.append((time.monotonic(), text))

    def alive(self):
        return self.spy is not None and self.spy.poll() is None

    def stop(self):
        if self.spy is not None:
            if self.spy.poll() is None:
                self.spy.kill()
            self.spy.wait()
            self.spy = None

    def snapshot(self):
        with self.lock:
            return list(self.changes)


class LongRunEndToEnd(unittest.TestCase):
    def test_a_minute_of_running_holds_steady(self):
        with Desktop() as desktop:
            program = desktop.start_vitreon(EXE)
            started = time.monotonic()
            # The X window of a layered window is replaced after its first update, so the one
            # to watch is the one that already shows a rate.
            window = desktop.wait_for_window(lambda w: (fps_of(desktop.title(w)) or 0) > 0)
            self.assertIsNotNone(window, "the text never became 'N FPS' with N > 0")
            with open(f"/proc/{program.pid}/cmdline", "rb") as cmdline:
                self.assertIn(b"vitreon.exe", cmdline.read(), "the pid is not the program's")
            desktop.assert_driver(self, program)

            watch = TitleWatch(desktop)
            watch.watch(window)
            watching_since = time.monotonic()
            rss_settled = None
            try:
                while time.monotonic() - watching_since < RUN_SECONDS:
                    time.sleep(0.2)
                    self.assertIsNone(program.poll(), "the program ended on its own")
                    if rss_settled is None and time.monotonic() - started >= SETTLE_SECONDS:
                        rss_settled = resident_kib(program.pid)
                    if not watch.alive():
                        window = desktop.wait_for_window(
                            lambda w: fps_of(desktop.title(w)) is not None, timeout=2)
                        self.assertIsNotNone(window, "the window went away")
                        watch.watch(window)
                rss_end = resident_kib(program.pid)
                watched_until = time.monotonic()
            finally:
                watch.stop()

            changes = watch.snapshot()
            times = [watching_since] + [t for t, _ in changes] + [watched_until]
            longest_gap = max(b - a for a, b in zip(times, times[1:]))
            print(f"{len(changes)} text changes in {watched_until - watching_since:.1f} s, "
                  f"longest gap {longest_gap:.2f} s; resident memory {rss_settled} KiB after "
                  f"{SETTLE_SECONDS:.0f} s, {rss_end} KiB at the end "
                  f"({rss_end - rss_settled:+d} KiB)", file=sys.stderr)

            for _, text in changes:
                self.assertGreater(fps_of(text) or 0, 0, f"the text became {text!r}")
            self.assertGreaterEqual(len(changes), RUN_SECONDS - 5)
            self.assertLessEqual(longest_gap, LONGEST_GAP_ALLOWED)
            self.assertLess(rss_end - rss_settled, GROWTH_ALLOWED_KIB)

            desktop.press_escape_on(128, 128)
            self.assertEqual(wait_exit(program, 15), 0)


if __name__ == "__main__":
    unittest.main()
