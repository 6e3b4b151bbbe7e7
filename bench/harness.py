"""Pseudo-terminals, processes and door fixtures shared by every figure. The
door's files, its environment and its start come from the end-to-end tests'
library (tests/e2e/kypranlib.py).

Only the standard library: the suite must run wherever the door builds.
"""
import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time
import tty

import kypranlib
from kypranlib import RECORD, add_call_keys, door_cfg, door_sys  # noqa: F401

# The caller's keys for a whole call that adds one listing.
ADD_CALL_KEYS = add_call_keys()
CONTINUE_PROMPT = b"] to continue..."
# The last two pieces of the main menu's prompt: " ]" BrightWhite, three spaces LightMagenta.
MENU_PROMPT_END = b"\x1b[1;37;40m ]\x1b[1;35;40m   "


class BenchError(Exception):
    pass


def now():
    return time.perf_counter()


# --- pseudo-terminals ---

class Pty:
    """A pair whose master the suite holds; the slave is opened by the program
    under test (by path) or handed to it as standard input and output."""

    def __init__(self, rows=25, columns=80):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.master, view)
            except BlockingIOError:
                select.select([], [self.master], [], 1.0)
                continue
            view = view[n:]

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def read_some(fd):
    """Whatever waits on a non-blocking master; b"" when nothing or closed."""
    try:
        return os.read(fd, 1 << 16)
    except (BlockingIOError, OSError):
        return b""


class Reader:
    """Collects a master's bytes; other masters (a SysOp's terminal) are
    drained meanwhile so that their writer never blocks, their bytes kept in
    side (with the time of the last) when keep_side is set."""

    def __init__(self, pty, drain=(), keep_side=False):
        self.pty = pty
        self.drain = list(drain)
        self.data = bytearray()
        self.side = bytearray()
        self.side_at = None
        self.keep_side = keep_side

    def pump(self, timeout):
        fds = [self.pty.master] + [d.master for d in self.drain]
        ready, _, _ = select.select(fds, [], [], timeout)
        for fd in ready:
            chunk = read_some(fd)
            if fd == self.pty.master:
                self.data += chunk
            elif chunk:
                self.side_at = now()
                if self.keep_side:
                    self.side += chunk

    def until(self, marker, start=0, timeout=60.0, count=1):
        """Reads until marker has appeared count times after start; returns
        the time the last of them arrived and the end offset of it."""
        deadline = now() + timeout
        found, at = 0, start
        while True:
            i = self.data.find(marker, at)
            if i >= 0:
                found += 1
                at = i + len(marker)
                if found == count:
                    return now(), at
                continue
            if now() > deadline:
                tail = bytes(self.data[-200:])
                raise BenchError(f"no {marker!r} within {timeout}s; last bytes {tail!r}")
            # Only the new bytes (and a marker's worth before them) are
            # searched again: a long stream read in small pieces would
            # otherwise cost the reader more than the writer.
            at = max(at, len(self.data) - len(marker) + 1)
            self.pump(0.5)


class Drainer:
    """Keeps reading masters in the background (for long idle waits)."""

    def __init__(self, ptys):
        import threading
        self.ptys = ptys
        self.stop = False
        self.count = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            fds = [p.master for p in self.ptys]
            ready, _, _ = select.select(fds, [], [], 0.2)
            for fd in ready:
                self.count += len(read_some(fd))

    def close(self):
        self.stop = True
        self.thread.join()


# --- processes ---

def door_env(extra=None):
    return kypranlib.door_env("xterm", **(extra or {}))


def spawn_door(kypran, folder, args, env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    return kypranlib.start_door(folder, args, env, kypran, stdin=stdin, stdout=stdout,
                                stderr=subprocess.DEVNULL, close_fds=True)


def spawn(argv, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL):
    return subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout,
                            stderr=stderr, start_new_session=True, close_fds=True)


def reap(proc, timeout=120.0):
    """Waits for the process; returns (exit code, peak RSS in KiB). A process
    still running after timeout is killed and reported."""
    import threading
    timer = threading.Timer(timeout, kill_group, (proc.pid,))
    timer.start()
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode == -signal.SIGKILL:
        raise BenchError(f"{proc.args[0]} killed after {timeout}s")
    return proc.returncode, usage.ru_maxrss


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def kill(proc):
    if proc.returncode is not None:
        return
    kill_group(proc.pid)
    try:
        os.waitpid(proc.pid, 0)
    except ChildProcessError:
        pass
    proc.returncode = -9


def cpu_ns(pid):
    """Time on a processor of every thread of the process, in nanoseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def run_timed(measure, argv, cwd=None, env=None, keys_file="-", timeout=300.0):
    """Runs argv to its end under the measure tool, keys_file's bytes on its
    standard input; returns (seconds from start to exit, exit code, peak RSS KiB).
    What earlier runs left to write back goes to the disk first, so that no
    run pays for another's."""
    os.sync()
    proc = spawn([measure, keys_file] + list(argv), cwd=cwd, env=env, stdout=subprocess.PIPE)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        kill(proc)
        raise BenchError(f"{argv[0]} still running after {timeout}s")
    fields = out.split()
    if proc.returncode != 0 or len(fields) != 3:
        raise BenchError(f"could not measure {argv[0]}")
    ns, rss, code = (int(f) for f in fields)
    return ns / 1e9, code, rss


# --- door fixtures ---

CITIES = ["DENVER", "BOULDER", "ODESSA", "MARSH HOLLW", "TULSA"]
STATES = ["CO", "TX", "OH", "OK", "NM"]


def varied_board(i):
    """Listing i of the benchmark's BBS.DAT: cities, states and dates vary."""
    return (f"BOARD NUMBER {i:07d}", CITIES[i % 5], STATES[i % 5], f"{200 + i % 800:03d}",
            f"555-{i % 10000:04d}", f"{1 + i % 12:02d}-{1 + i % 28:02d}-19{80 + i % 20:02d}")


def bench_door_cfg():
    return door_cfg("Bench Board", ansi_bulletin="BULL.SCR", plain_bulletin="BULL.BBS")


def bench_door_sys(screen_lines=24):
    return door_sys(minutes=60, screen_length=screen_lines)


def write_database(path, count):
    kypranlib.write_records(path, count, first=0, fields=varied_board)


def write_files(folder, files):
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# --- figures ---

def median(values):
    v = sorted(values)
    n = len(v)
    if n == 0:
        return float("nan")
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = min(len(v) - 1, max(0, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]
