"""Pieces shared by the fault, signal and load tests of the built door: a
folder with its files, pseudo-terminals for the SysOp's screen and the
caller's line read by background threads, bounded waits, and the checks
that no file is torn.
"""
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import tty

import doorlib

RECORD = 59
ROWS, COLUMNS = 25, 80
BBS_NAME = "Harbour Light"
WAIT = 10.0  # seconds for anything the door is expected to do
LOG_LINE = re.compile(rb"KYPRAN ERROR (\d+) at line (\d+) on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d\r\n")
# What a LOCAL call types to add one listing, then the Enter after it and Quit.
ADD_KEYS = b"\r\rA\rY\rNEW BOARD\rBOULDER\rCO\r720\r555-0100\rY\r\rQ\r"
NEW_PREFIX = (b"NEW BOARD".ljust(25) + b"BOULDER".ljust(11) + b"CO" + b"720" + b"555-0100")


class Failure(Exception):
    pass


def record(n):
    return (f"BOARD {n:06d}".ljust(25) + "SPRINGVALE".ljust(11) + "OH" + "555" +
            f"555-{n % 10000:04d}" + "03-14-1992").encode()


def records(count):
    return b"".join(record(n) for n in range(1, count + 1))


def to_main_menu(door):
    """A modem call through the title and credits to the main menu."""
    door.wait_line(b"continue...")
    mark = len(door.line.bytes())
    door.send(b"\r")
    door.wait_line(b"continue...", start=mark)
    door.send(b"\r")
    door.wait_line(b"COMMAND")


class Folder:
    """A temporary folder; mounts and immutable files made in it are undone
    on the way out, whatever happened."""

    def __init__(self, prefix="kypran-hard-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.mounts = []
        self.immutable = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in self.immutable:
            subprocess.run(["chattr", "-i", p], capture_output=True)
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-l", m], capture_output=True)
        shutil.rmtree(self.path, ignore_errors=True)
        return False

    def join(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.join(name), "wb") as f:
            f.write(data)

    def read(self, name):
        try:
            with open(self.join(name), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def strays(self):
        return [n for n in os.listdir(self.path) if n.endswith(".new")]

    def mount_tmpfs(self, name, size):
        """A tmpfs of `size` at name; False (and why) when mounting is not allowed."""
        target = self.join(name)
        os.makedirs(target, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs",
                            target], capture_output=True, text=True)
        if r.returncode != 0:
            return False, r.stderr.strip() or "mount failed"
        self.mounts.append(target)
        return True, ""

    def make_immutable(self, name):
        """chattr +i, else a read-only bind mount; False (and why) when neither works."""
        target = self.join(name)
        r = subprocess.run(["chattr", "+i", target], capture_output=True, text=True)
        if r.returncode == 0:
            self.immutable.append(target)
            return True, "chattr +i"
        r2 = subprocess.run(["mount", "--bind", target, target], capture_output=True, text=True)
        if r2.returncode == 0:
            self.mounts.append(target)
            r3 = subprocess.run(["mount", "-o", "remount,ro,bind", target], capture_output=True,
                                text=True)
            if r3.returncode == 0:
                return True, "read-only bind mount"
        return False, f"chattr: {r.stderr.strip()}; bind mount: {r2.stderr.strip()}"

    def modem_config(self, screen_length="25", ansi_bulletin="BULL1.SCR",
                     plain_bulletin="BULL1.BBS"):
        """DOOR.CFG and a DOOR.SYS for a COM1: call."""
        self.write("DOOR.CFG", (f"{BBS_NAME}\r\n\r\n\r\nDOOR.SYS\r\nNO\r\n{ansi_bulletin}\r\n"
                                f"{plain_bulletin}\r\n").encode())
        lines = [""] * 22
        lines[1], lines[2], lines[3] = "COM1:", "2400", "8"
        lines[10], lines[19], lines[20], lines[21] = "Pat Caller", "45", "GR", screen_length
        self.write("DOOR.SYS", "".join(line + "\r\n" for line in lines[1:]).encode())


def log_entries(data):
    """[(code, location)] of a DPERR.LOG, or None when it holds anything else."""
    if data is None:
        return []
    entries = []
    pos = 0
    while pos < len(data):
        m = LOG_LINE.match(data, pos)
        if not m:
            return None
        entries.append((int(m.group(1)), int(m.group(2))))
        pos = m.end()
    return entries


def bulletin_problem(data, records_expected):
    """Why data is not a whole bulletin of that many records (None when it is)."""
    if data is None:
        return "missing"
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        return "does not end with a line end"
    body = lines[:-1]
    if len(body) != 8 + records_expected + 4:
        return f"{len(body)} lines, want {8 + records_expected + 4}"
    if not body[-1].rstrip(b" ").endswith(b"-" * 79):
        return f"last line is {body[-1][-90:]!r}"
    return None


def database_problem(data, before, added=b""):
    """Why BBS.DAT is not `before` (whole records) plus the listing `added`
    (a 49-byte prefix, or nothing)."""
    if data is None:
        return "BBS.DAT is missing"
    if len(data) % RECORD:
        return f"BBS.DAT is {len(data)} bytes: a torn record"
    if not data.startswith(before):
        return "BBS.DAT lost or changed records stored before"
    rest = data[len(before):]
    if added:
        if len(rest) != RECORD or not rest.startswith(added):
            return f"BBS.DAT does not end in the new listing: {rest[:120]!r}"
    elif rest:
        return f"BBS.DAT gained {len(rest) // RECORD} records: {rest[:120]!r}"
    return None


# --- pseudo-terminals and the running door -----------------------------------

def open_pty(raw=False):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    if raw:
        # Bytes the caller sends before the door sets the line up are neither
        # echoed nor held for a line.
        tty.setraw(slave)
    return master, slave


class Collector(threading.Thread):
    """Reads a pty master (or pipe) into `data` until its far side closes or
    stop() is called; pause() stops reading so the door's writes back up."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.data = bytearray()
        self.lock = threading.Lock()
        self.running = threading.Event()
        self.running.set()
        self.stopped = False
        self.closed = threading.Event()
        self.chunk = 65536
        self.delay = 0.0
        self.start()

    def run(self):
        while not self.stopped:
            if not self.running.wait(0.05):
                continue
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, self.chunk)
            except OSError:
                data = b""
            if not data:
                break
            with self.lock:
                self.data += data
            if self.delay:
                time.sleep(self.delay)
        self.closed.set()

    def bytes(self):
        with self.lock:
            return bytes(self.data)

    def pause(self):
        self.running.clear()

    def resume(self):
        self.running.set()

    def stop(self):
        self.stopped = True
        self.join(2)


def bounded_wait(what, predicate, timeout=WAIT, describe=lambda: ""):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise Failure(f"{what}: not within {timeout}s {describe()}")
        time.sleep(0.01)


class Door(doorlib.RunningDoor):
    """The built door in `folder`, its console on a pty (console="pty") or a
    pipe of keys (console="pipe"), and, for a COM1: call, the caller's line
    on a second pty (line="pty") or on its standard input and output
    (line="stdio"). Killed on the way out if still running."""

    def __init__(self, kypran, folder, args=("LOCAL",), console="pty", line=None, keys=b"",
                 preexec_fn=None, read_line=True):
        env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
        env.pop("KYPRAN_COM2", None)
        env.pop("KYPRAN_COM1", None)
        self.console_fd = self.console_slave = self.line_fd = self.line_slave = None
        self.console = self.line = None
        self.stderr = tempfile.TemporaryFile()
        kwargs = dict(cwd=folder, env=env, stderr=self.stderr, start_new_session=True,
                      preexec_fn=preexec_fn)
        close_after = []
        if console == "pty":
            self.console_fd, self.console_slave = open_pty()
            self.modes_before = termios.tcgetattr(self.console_slave)
            kwargs.update(stdin=self.console_slave, stdout=self.console_slave)
        elif line == "stdio":
            self.line_fd, slave = open_pty(raw=True)
            kwargs.update(stdin=slave, stdout=slave)
            close_after.append(slave)
            env["KYPRAN_COM1"] = "stdio"
        else:
            kwargs.update(stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        if line == "pty":
            self.line_fd, self.line_slave = open_pty(raw=True)
            env["KYPRAN_COM1"] = os.ttyname(self.line_slave)
        self.proc = subprocess.Popen([kypran, *args], **kwargs)
        for fd in close_after:
            os.close(fd)
        self.started = time.monotonic()
        if self.console_fd is not None:
            self.console = Collector(self.console_fd)
        if self.line_fd is not None and read_line:
            self.line = Collector(self.line_fd)
        if self.proc.stdin is not None:
            try:
                self.proc.stdin.write(keys)
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

    def close(self):
        self.kill_if_running()
        for c in (self.console, self.line):
            if c is not None:
                c.stop()
        for fd in (self.console_slave, self.line_slave, self.console_fd, self.line_fd):
            if fd is not None:
                os.close(fd)
        self.console_slave = self.line_slave = self.console_fd = self.line_fd = None
        self.stderr.close()

    def running(self):
        return self.proc.poll() is None

    def describe(self):
        out = [f"(door {'running' if self.running() else f'exited {self.proc.returncode}'})"]
        if self.console is not None and len(self.console.data) < 200000:
            out.append("SysOp's screen:\n" + self.screen().dump())
        if self.line is not None:
            out.append(f"line, last bytes: {self.line.bytes()[-300:]!r}")
        return "\n".join(out)

    def wait_for(self, what, predicate, timeout=WAIT):
        bounded_wait(what, predicate, timeout, self.describe)

    def wait_console(self, text, timeout=WAIT):
        self.wait_for(f"{text!r} on the SysOp's screen",
                      lambda: text in self.screen().dump(), timeout)

    def wait_line(self, data, timeout=WAIT, start=0):
        self.wait_for(f"{data!r} on the line", lambda: data in self.line.bytes()[start:], timeout)

    def type(self, keys):
        """Keys on the SysOp's keyboard (a LOCAL call's caller)."""
        os.write(self.console_fd, keys)

    def send(self, keys):
        """Bytes from the caller on the line."""
        os.write(self.line_fd, keys)

    def wait_exit(self, timeout=WAIT):
        """Exit code; a door still running after timeout is killed and fails the test."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            state = self.describe()
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"the door did not end within {timeout}s {state}")

    def screen(self):
        """The SysOp's screen now, or as curses left it when it gave the terminal back."""
        term = doorlib.Terminal("utf-8")
        term.feed(self.console.bytes())
        return term.screen.left_alternate or term.now()

    def console_restored(self):
        """Why the SysOp's terminal is not as it was before the door (None when it is)."""
        bounded_wait("the door's last screen output", lambda: self.console.closed.is_set() or
                     not self.running(), 2)
        time.sleep(0.05)
        modes = termios.tcgetattr(self.console_slave)
        if modes != self.modes_before:
            return f"terminal modes {modes} are not the saved {self.modes_before}"
        raw = self.console.bytes()
        enter, leave = raw.rfind(b"\x1b[?1049h"), raw.rfind(b"\x1b[?1049l")
        if enter >= 0 and leave < enter:
            return "the alternate screen was not left"
        return None

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def cpu_ticks(self):
        """utime + stime of the door, in clock ticks."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def signal(self, sig):
        os.kill(self.proc.pid, sig)

    def close_console(self):
        """The SysOp's terminal goes away: its master closes. It is not the
        door's controlling terminal, so no SIGHUP comes with it."""
        self.console.stop()
        os.close(self.console_fd)
        self.console_fd = None


TICKS = os.sysconf("SC_CLK_TCK")


def idle_cpu(door, seconds=2.0):
    """CPU seconds the door used while the test waited `seconds`."""
    before = door.cpu_ticks()
    time.sleep(seconds)
    return (door.cpu_ticks() - before) / TICKS


def run_checks(checks):
    """Runs each check(problems); prints its outcome and time; 1 if any failed."""
    failed = False
    for check in checks:
        problems = []
        start = time.monotonic()
        try:
            check(problems)
        except Failure as e:
            problems.append(str(e))
        name = getattr(check, "name", check.__name__)
        outcome = "ok" if not problems else "FAILED"
        print(f"{name}: {outcome} ({time.monotonic() - start:.1f}s)", flush=True)
        for p in problems:
            print("  " + p.replace("\n", "\n  "), flush=True)
        failed |= bool(problems)
    return 1 if failed else 0


def named(name, fn):
    fn.name = name
    return fn


STOP_SIGNALS = (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                ("SIGHUP", signal.SIGHUP))
