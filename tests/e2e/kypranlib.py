"""What the end-to-end tests of the built door and the benchmark share.

An end-to-end test is a script tests/e2e/test_NAME.py (CTest runs every one
as `test_NAME.py PATH_TO_KYPRAN`). Its checks append what is wrong to a list,
or raise Failure to stop; run_checks runs them all and sets the exit status:

    import sys
    import kypranlib as k

    def view_shows_the_boards(problems):
        with k.Folder() as folder:
            folder.modem_config()
            folder.write("BBS.DAT", k.records(3))
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                k.to_main_menu(door)
                door.send(b"V\\r")
                door.wait_line(b"BOARD 000003")
                door.send(b"\\rQ\\r")
                if door.wait_exit() != 0:
                    problems.append("exit status not 0")

    if __name__ == "__main__":
        sys.exit(k.run_checks([view_shows_the_boards]))

Checks
    run_checks(checks)   runs each check(problems), even after one failed or
                         raised; prints each outcome and "N passed, N failed";
                         returns 1 if any failed. A check's name is its
                         function's, or the one given by named(name, fn).
    Failure              raise it (or door.fail(why)) to end a check as failed.
    skip(why)            ends a check as skipped (the machine cannot set it up).
    program()            the door under test: the path on the command line.
    run_program(folder, *args)   runs the program to its end (a command-line
                         command, not a call); a CompletedProcess, bytes.

The door's files
    record(name, city, state, area, phone, date)   one 59-byte BBS.DAT record,
                         each field fitted to its width; RECORD is 59.
    board(n)             the fields of numbered board n ("BOARD 000042", ...);
    records(count, first=1, fields=board)  count records; write_records(path,
                         ...) writes a big BBS.DAT in pieces.
    door_cfg(...), door_sys(...)   DOOR.CFG and DOOR.SYS for a COM1: call
                         (bytes, CR LF lines); see their arguments.
    NEW, add_call_keys(listing)    a listing and a LOCAL call's keys that add
                         it and quit; stored_prefix(listing) is its record
                         without the date.
    Folder()             a temporary folder (with block): join, write, read,
                         strays (".new" files), modem_config, mount_tmpfs,
                         make_immutable; undone on the way out. Usable as a path.
    log_entries, database_problem, bulletin_problem   why DPERR.LOG, BBS.DAT
                         or a bulletin is not what it should be (None when it is).
    count_listings(data, expected, problems)   how often each listing is in
                         BBS.DAT; records that are none of them are problems.

The running door
    Door(folder, *args, console="pty", line=None, keys=None)   runs the door
        (args default to LOCAL) in folder, killed on the way out of its with
        block. console: "pty" (the SysOp's terminal on a pseudo-terminal),
        "pipe" (keys from a pipe, screen to /dev/null) or None. line: None
        (no caller's line), "pty" (a pseudo-terminal named by KYPRAN_COM1),
        "stdio" (the caller on standard input and output; console None) or
        "fd" (a socket as descriptor 3, KYPRAN_COM1=fd:3).
        env={...}: settings added to the door's environment (KYPRAN_TERMINAL,
        ...). line_encoding: the caller's terminal's ("cp437" unless told);
        modern=True: a terminal of today, where a form feed only moves down a
        line. sockets=(ours, door_end) for "fd": the pair to use in place of
        a socket pair (a TCP connection, say); ours may be a descriptor
        number (a client program's pseudo-terminal), read as the line and
        written to by send(). The door owns both from then on. relays=[pid]:
        programs between the door and the caller (a telnet client).
    door.console, door.line   the two sides (None when absent): bytes(),
        screen() (a Snapshot of the emulated terminal: the console in UTF-8,
        one row taller than the door's screen, the line in line_encoding),
        last_screen() (the console after the door: its last screen stays),
        contains(text), pause()/resume() reading.
    door.send(bytes) from the caller; door.type(bytes) on the SysOp's keyboard
        (F10 is that key's bytes), close_keys() ends a pipe's keys;
        door.hang_up(); door.close_console(); door.signal(sig).
    door.wait_for(what, predicate), wait_line(bytes), wait_console(text),
        settle(): bounded waits (WAIT seconds unless told) that fail with both
        screens. No wait is for a time: settle() waits for the event that the
        door sleeps (asleep(pid): in the kernel, or ended) with every byte it
        sent read (door.waiting()): its screen is whole and it waits for a key,
        or for room on a line that is not read. door.wait_exit(timeout) the
        exit status once both sides are read to their end (door.ended_at:
        when it ended).
    door.errors() standard error; door.console_restored(); door.idle_cpu().
    Stopwatch(door): a time bound on the door (it acts at once, not after a
        wait of its own) counts without the time the door and the test
        waited for a CPU, so a busy machine does not break it;
        ended_promptly(door, watch, limit, problems).

A whole call (the screens a caller meets, in order)
    CALL, GOODBYE, show(door, step), quit_call(door, problems),
    to_main_menu(door), call_folder(), check_stored_call(folder, problems),
    mirror_problems(sysop, caller): the caller's screen mirrors the SysOp's.
    stalled_view(folder): a modem call in its Nonstop view whose caller has
        stopped reading, its write waiting for room; the door, running.

Only the standard library is needed, except for screens: those use Debian's
python3-pyte, imported when first wanted (the benchmark never needs it).
"""
import codecs
import fcntl
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback
import tty

try:
    import pyte
except ImportError:
    pyte = None

ROWS, COLUMNS = 25, 80
# The SysOp's terminal has a row below the door's screen, where the shell's
# prompt comes after the door: the last screen stays whole above it.
SYSOP_ROWS = ROWS + 1
RECORD = 59
BBS_NAME = "Harbour Light"
# Seconds for anything the door is expected to do: a bound only a hung door
# reaches, far beyond what a busy machine needs.
WAIT = 30.0
F10 = b"\x1b[21~"  # what xterm sends for F10
F1 = b"\x1bOP"  # and for F1
LOG_LINE = re.compile(rb"KYPRAN ERROR (\d+) at line (\d+) on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d\r\n")
STOP_SIGNALS = (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                ("SIGHUP", signal.SIGHUP))
TICKS = os.sysconf("SC_CLK_TCK")


# --- checks ----------------------------------------------------------------

class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def skip(why):
    raise Skipped(why)


def named(name, fn):
    fn.name = name
    return fn


def program():
    """The door under test: the path the test script was given."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} PATH_TO_KYPRAN")
    return os.path.abspath(sys.argv[1])


def _system_python_for_pyte():
    # Debian's python3-pyte belongs to the system's interpreter, which may not
    # be the first python3 on the PATH.
    if pyte is None and os.path.exists("/usr/bin/python3") and \
            os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])


def run_checks(checks):
    """Runs every check(problems), whatever the others did; prints each one's
    outcome, time and problems, then the counts; 1 if any failed."""
    _system_python_for_pyte()
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for check in checks:
        problems = []
        skipped = None
        start = time.monotonic()
        try:
            check(problems)
        except Failure as e:
            problems.append(str(e))
        except Skipped as e:
            skipped = str(e)
        except Exception:
            problems.append(traceback.format_exc().rstrip())
        name = getattr(check, "name", check.__name__)
        took = f"({time.monotonic() - start:.1f}s)"
        if problems:
            outcome = "FAILED"
        elif skipped is not None:
            outcome = f"skipped: {skipped}"
        else:
            outcome = "ok"
        print(f"{name}: {outcome} {took}", flush=True)
        for p in problems:
            print("  " + p.replace("\n", "\n  "), flush=True)
        counts["failed" if problems else "skipped" if skipped is not None else "passed"] += 1
    closing = f"{counts['passed']} passed, {counts['failed']} failed"
    if counts["skipped"]:
        closing += f", {counts['skipped']} skipped"
    print(closing, flush=True)
    return 1 if counts["failed"] else 0


# --- records and drop files ---------------------------------------------------

def record(name, city, state, area, phone, date=""):
    """A BBS.DAT record (the 49 bytes before the date when date is empty)."""
    return (name.upper().ljust(25)[:25] + city.upper().ljust(11)[:11] +
            state.upper().ljust(2)[:2] + area.ljust(3)[:3] + phone.ljust(8)[:8] +
            date).encode("cp437")


def board(n):
    return (f"BOARD {n:06d}", "SPRINGVALE", "OH", "555", f"555-{n % 10000:04d}", "03-14-1992")


def records(count, first=1, fields=board):
    return b"".join(record(*fields(n)) for n in range(first, first + count))


def write_records(path, count, first=1, fields=board):
    with open(path, "wb") as f:
        step = 50000
        for at in range(first, first + count, step):
            f.write(records(min(step, first + count - at), at, fields))


def door_cfg(bbs_name=BBS_NAME, drop="DOOR.SYS", locked_speed="NO", ansi_bulletin="BULL1.SCR",
             plain_bulletin="BULL1.BBS"):
    lines = [bbs_name, "", "", drop, locked_speed, ansi_bulletin, plain_bulletin]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def door_sys(port="COM1:", speed=2400, data_bits=8, name="Pat Caller", minutes=45,
             graphics="GR", screen_length=25, node=""):
    """The drop file: its lines 1, 2, 3, 4 (the node), 10, 19, 20 and 21 filled in."""
    lines = [""] * 21
    lines[0], lines[1], lines[2], lines[3] = port, str(speed), str(data_bits), str(node)
    lines[9], lines[18], lines[19], lines[20] = name, str(minutes), graphics, str(screen_length)
    return "".join(line + "\r\n" for line in lines).encode("cp437")


NEW = ("new board", "boulder", "co", "720", "555-0100")


def add_call_keys(listing=NEW, finish=True):
    """A LOCAL call's keys: title, credits, Add, Yes, the five answers and
    Yes to store it; with finish, the Enter after it and Quit."""
    keys = b"\r\rA\rY\r" + "\r".join(listing).encode("cp437") + b"\rY\r"
    return keys + b"\rQ\r" if finish else keys


def stored_prefix(listing=NEW):
    """The first 49 bytes of the record the door stores for these answers."""
    return record(*listing)


# --- the door's folder --------------------------------------------------------

class Folder:
    """A temporary folder; mounts and immutable files made in it are undone
    on the way out, whatever happened."""

    def __init__(self, prefix="kypran-e2e-"):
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

    def __fspath__(self):
        return self.path

    def join(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.join(name), "wb") as f:
            f.write(data)

    def read(self, name):
        """The file's bytes, or None when there is none (or it is a folder)."""
        try:
            with open(self.join(name), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def strays(self):
        return [n for n in os.listdir(self.path) if n.endswith(".new")]

    def modem_config(self, **cfg):
        """DOOR.CFG and DOOR.SYS for a COM1: call; keywords go to door_cfg
        (bbs_name, ansi_bulletin, ...) or door_sys (screen_length, ...)."""
        cfg_keys = door_cfg.__code__.co_varnames[:door_cfg.__code__.co_argcount]
        self.write("DOOR.CFG", door_cfg(**{k: v for k, v in cfg.items() if k in cfg_keys}))
        self.write("DOOR.SYS", door_sys(**{k: v for k, v in cfg.items() if k not in cfg_keys}))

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


# --- what the door's files must be ----------------------------------------------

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


_DATE = re.compile(rb"\d\d-\d\d-\d\d\d\d")


def count_listings(data, expected, problems):
    """How often each listing (a 49-byte prefix) is in BBS.DAT's whole
    records; a record that is none of expected, or lacks a date, is a problem."""
    found = {}
    for i in range(0, len(data) - len(data) % RECORD, RECORD):
        record = data[i:i + RECORD]
        if record[:49] not in expected or not _DATE.fullmatch(record[49:]):
            problems.append(f"record {i // RECORD + 1} is not a whole listing: {record!r}")
        found[record[:49]] = found.get(record[:49], 0) + 1
    return found


def bulletin_problem(data, records_expected=None, ansi=False):
    """Why data is not a whole plain (or ANSI) bulletin: eight heading lines,
    a line per record (79 bytes, or 127 with colours), four closing lines.
    None when it is."""
    if data is None:
        return "missing"
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        return "does not end with a line end"
    body = lines[:-1]
    if records_expected is not None and len(body) != 8 + records_expected + 4:
        return f"{len(body)} lines, want {8 + records_expected + 4}"
    closing = b"\x1b[37;40m" + b"-" * 79 + b" " if ansi else b"-" * 79
    if len(body) < 12 or body[-1] != closing:
        return f"{len(body)} lines, the last {body[-1][-90:] if body else b''!r}"
    width = 127 if ansi else 79
    for n, line in enumerate(body[8:-4], start=9):
        if len(line) != width:
            return f"line {n} is {len(line)} bytes long, want {width}"
    return None


# --- terminal emulation -----------------------------------------------------------

_classes = {}


def _terminal_classes():
    """pyte's screen with what the two terminals need beyond it: colours kept
    as numbers, REP and SU/SD (curses uses them for xterm), a form feed that
    clears, and whether the alternate screen is on (pyte keeps one screen
    for both)."""
    if _classes:
        return _classes["screen"], _classes["stream"]
    if pyte is None:
        raise Failure("the terminal emulator is missing: install python3-pyte "
                      "(scripts/install-deps test)")

    class Screen(pyte.Screen):
        def __init__(self, columns, lines):
            super().__init__(columns, lines)
            self.last_char = " "
            self.alternate = False

        def draw(self, data):
            if data:
                self.last_char = data[-1]
            super().draw(data)

        def repeat_last(self, count=1, *args, **kwargs):
            self.draw(self.last_char * max(count, 1))

        def _region(self):
            if self.margins:
                return self.margins.top, self.margins.bottom
            return 0, self.lines - 1

        def scroll_up(self, count=1, *args, **kwargs):
            top, bottom = self._region()
            y = self.cursor.y
            for _ in range(max(count, 1)):
                self.cursor.y = bottom
                self.index()
            self.cursor.y = y

        def scroll_down(self, count=1, *args, **kwargs):
            top, bottom = self._region()
            y = self.cursor.y
            for _ in range(max(count, 1)):
                self.cursor.y = top
                self.reverse_index()
            self.cursor.y = y

        def form_feed(self):
            self.erase_in_display(2)
            self.cursor_position()

        def set_mode(self, *modes, **kwargs):
            if kwargs.get("private") and 1049 in modes:
                self.alternate = True
            super().set_mode(*modes, **kwargs)

        def reset_mode(self, *modes, **kwargs):
            if kwargs.get("private") and 1049 in modes:
                self.alternate = False
            super().reset_mode(*modes, **kwargs)

        def select_graphic_rendition(self, *attrs, **kwargs):
            a = self.cursor.attrs
            fg, bg, bold, reverse = a.fg, a.bg, a.bold, a.reverse
            attrs = list(attrs) or [0]
            i = 0
            while i < len(attrs):
                n = attrs[i]
                i += 1
                if n == 0:
                    fg, bg, bold, reverse = "default", "default", False, False
                elif n == 1:
                    bold = True
                elif n == 22:
                    bold = False
                elif n == 7:
                    reverse = True
                elif n == 27:
                    reverse = False
                elif 30 <= n <= 37:
                    fg = n - 30
                elif n == 39:
                    fg = "default"
                elif 40 <= n <= 47:
                    bg = n - 40
                elif n == 49:
                    bg = "default"
                elif 90 <= n <= 97:
                    fg = n - 90 + 8
                elif 100 <= n <= 107:
                    bg = n - 100 + 8
                elif n in (38, 48) and attrs[i:i + 1] == [5] and i + 1 < len(attrs):
                    value = attrs[i + 1]
                    i += 2
                    if n == 38:
                        fg = value
                    else:
                        bg = value
            self.cursor.attrs = a._replace(fg=fg, bg=bg, bold=bold, reverse=reverse)

    class Stream(pyte.Stream):
        basic = {**pyte.Stream.basic, "\x0c": "form_feed"}
        csi = {**pyte.Stream.csi, "b": "repeat_last", "S": "scroll_up", "T": "scroll_down"}

    class ModernStream(Stream):
        # xterm and its kind move down a line on a form feed, as on a line feed.
        basic = {**Stream.basic, "\x0c": "linefeed"}

    _classes.update(screen=Screen, stream=Stream, modern=ModernStream)
    return Screen, Stream


def _cell(char):
    """(glyph, foreground, background): ANSI colour numbers, 8-15 the bright
    ones, as bold makes them on a BBS terminal."""
    fg = 7 if char.fg == "default" else char.fg
    bg = 0 if char.bg == "default" else char.bg
    if char.bold and fg < 8:
        fg += 8
    if char.reverse:
        fg, bg = bg, fg
    return char.data or " ", fg, bg


class Snapshot:
    """A screen's cells as they stood at one moment; rows and columns from 1."""

    def __init__(self, screen):
        self.cells = [[_cell(screen.buffer[y][x]) for x in range(screen.columns)]
                      for y in range(screen.lines)]
        self.cursor = (screen.cursor.y + 1, screen.cursor.x + 1)

    def cell(self, row, column):
        return self.cells[row - 1][column - 1]

    def text(self, row):
        return "".join(c[0] for c in self.cells[row - 1])

    def flat(self):
        """Every row run together: a message wrapped onto the next row is found too."""
        return "".join(self.text(r) for r in range(1, len(self.cells) + 1))

    def contains(self, text):
        return any(text in self.text(r) for r in range(1, len(self.cells) + 1))

    def dump(self):
        return "\n".join(f"{r:2d}|{self.text(r)}|" for r in range(1, len(self.cells) + 1))


class Terminal:
    """An 80-column terminal (25 rows unless told) fed with bytes in one
    encoding: one made for boards (a form feed clears it), or with modern a
    terminal of today."""

    def __init__(self, encoding, rows=ROWS, modern=False):
        screen, stream = _terminal_classes()
        self.screen = screen(COLUMNS, rows)
        self.stream = (_classes["modern"] if modern else stream)(self.screen)
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")

    def feed(self, data):
        self.stream.feed(self.decoder.decode(data))

    def now(self):
        return Snapshot(self.screen)


def mirror_problems(sysop, caller, compare_cursor=True):
    """Where the caller's screen (a Snapshot), two rows lower, differs from the
    SysOp's rows 1-21 in glyph, background, or foreground of a visible glyph."""
    problems = []
    for row in range(1, 22):
        for column in range(1, COLUMNS + 1):
            s = sysop.cell(row, column)
            c = caller.cell(row + 2, column)
            if s[0] != c[0] or s[2] != c[2] or (s[0] != " " and s[1] != c[1]):
                problems.append(f"SysOp row {row} column {column}: {s} but caller {c}")
                break
    if compare_cursor and (sysop.cursor[0] + 2, sysop.cursor[1]) != caller.cursor:
        problems.append(f"SysOp cursor {sysop.cursor}, caller cursor {caller.cursor}")
    return problems


# --- starting the door ------------------------------------------------------------

def door_env(term="xterm-256color", **variables):
    """The environment the door runs in: this one without any KYPRAN_ setting,
    a UTF-8 locale, TERM, and the variables given (KYPRAN_COM1=...)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KYPRAN_")}
    env.update(TERM=term, LC_ALL="C.UTF-8")
    env.update(variables)
    return env


def start_door(folder, args=("LOCAL",), env=None, kypran=None, **popen):
    """The door process in its own session (so that a signal to its group
    reaches nothing else); popen: stdin, stdout, stderr, preexec_fn, ..."""
    return subprocess.Popen([kypran or program(), *args], cwd=os.fspath(folder),
                            env=env if env is not None else door_env(),
                            start_new_session=True, **popen)


def asleep(pid):
    """The process sleeps in the kernel (in a poll, a read, a write that found
    no room, a lock) or has ended: it does nothing until something happens."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return True
    return state in ("S", "Z", "X")


def cpu_waits(pid):
    """{thread id: seconds it has been runnable but waiting for a CPU} of the
    process (the kernel's schedstat); empty once it is gone."""
    waits = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return waits
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                waits[tid] = int(f.read().split()[1]) / 1e9
        except (FileNotFoundError, ProcessLookupError):  # ended meanwhile
            pass
    return waits


def _waited(before, after):
    return sum(after[tid] - before[tid] for tid in before if tid in after)


class Stopwatch:
    """The door's time from now to an event, less what a busy machine adds:
    the time the door and this test spent waiting for a CPU. A door that
    sleeps through what should wake it shows the whole sleep on any machine."""

    def __init__(self, door):
        self.door = door
        self.start = time.monotonic()
        self.before = door.cpu_waits()

    def seconds(self, at=None, waits=None):
        """Until at (now unless told), with the CPU waits then (now unless told)."""
        at = time.monotonic() if at is None else at
        door_waits, test_waits = self.door.cpu_waits() if waits is None else waits
        return (at - self.start - _waited(self.before[0], door_waits) -
                _waited(self.before[1], test_waits))

    def to_end(self):
        """Until the door ended (after wait_exit)."""
        return self.seconds(self.door.ended_at, self.door.waits_at_end)


def run_program(folder, *args, timeout=60, kypran=None):
    """The program run to its end with no terminal: a CompletedProcess."""
    return subprocess.run([kypran or program(), *args], cwd=os.fspath(folder),
                          env=door_env(), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)


def _pty(raw=False, rows=ROWS):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, COLUMNS, 0, 0))
    if raw:
        # Bytes the caller sends before the door sets the line up are neither
        # echoed nor held for a line.
        tty.setraw(slave)
    return master, slave


class Side(threading.Thread):
    """One side of the door (its console or the caller's line): a thread reads
    the master (or socket) into bytes() until the far side closes or stop();
    pause() stops reading so that the door's writes back up; chunk and delay
    make a slow reader. screen() emulates the terminal on what came."""

    def __init__(self, fd, encoding, rows=ROWS, modern=False):
        super().__init__(daemon=True)
        self.fd = fd
        self.encoding = encoding
        self.rows = rows
        self.modern = modern
        self.data = bytearray()
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.stopped = False
        self.closed = threading.Event()
        self.chunk = 65536
        self.delay = 0.0
        self.terminal = None
        self.fed = 0
        self.start()

    def run(self):
        while not self.stopped:
            if not self.reading.wait(0.05):
                continue
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            # Read and kept under the lock: drained() sees the bytes either
            # still in the descriptor or in data, and none is read once
            # pause() has returned.
            with self.lock:
                if not self.reading.is_set():
                    continue
                try:
                    data = os.read(self.fd, self.chunk)
                except OSError:  # EIO: every slave descriptor of the pty is closed
                    data = b""
                if not data:
                    break
                self.data += data
            if self.delay:
                time.sleep(self.delay)
        self.closed.set()

    def drained(self):
        """Every byte written to this side so far is in bytes() (a pty's
        poll first moves what the kernel still holds for it)."""
        with self.lock:
            if self.closed.is_set():
                return True
            return not select.select([self.fd], [], [], 0)[0]

    def bytes(self):
        with self.lock:
            return bytes(self.data)

    def pause(self):
        """No byte is read from now until resume()."""
        self.reading.clear()
        with self.lock:
            pass

    def resume(self):
        self.reading.set()

    def paused(self):
        return not self.reading.is_set()

    def stop(self):
        self.stopped = True
        self.join(2)

    def _feed(self):
        if self.terminal is None:
            self.terminal = Terminal(self.encoding, self.rows, self.modern)
        with self.lock:
            new = bytes(self.data[self.fed:])
        self.fed += len(new)
        self.terminal.feed(new)
        return self.terminal

    def screen(self):
        """The terminal's screen now."""
        return self._feed().now()

    def on_alternate_screen(self):
        return self._feed().screen.alternate

    def last_screen(self):
        """The door's last screen: it stays on the normal screen after the door."""
        return self.screen()

    def contains(self, text):
        return self.screen().contains(text)


class Door:
    """The built door in folder; see the module's description."""

    def __init__(self, folder, *args, console="pty", line=None, keys=None, kypran=None,
                 preexec_fn=None, term="xterm-256color", env=None, line_encoding="cp437",
                 modern=False, sockets=None, relays=()):
        if line == "stdio" and console is not None:
            raise ValueError("a caller on standard input and output leaves no SysOp's terminal")
        if sockets is not None and line != "fd":
            raise ValueError("sockets are for a caller on a descriptor (line \"fd\")")
        self.folder = os.fspath(folder)
        self.relays = list(relays)
        self.console = self.line = None
        self.console_fd = self.console_slave = self.line_fd = self.line_slave = None
        self.socket = None
        self.keys = None
        self.modes_before = self.modes_after = None
        self.line_modes_before = None  # a stdio line's, read through its master
        self.ended_at = self.waits_at_end = None
        self.stderr = tempfile.TemporaryFile()
        env = door_env(term, **(env or {}))
        popen = dict(stderr=self.stderr, preexec_fn=preexec_fn)
        child_fds = []
        if console == "pty":
            self.console_fd, self.console_slave = _pty(rows=SYSOP_ROWS)
            self.modes_before = termios.tcgetattr(self.console_slave)
            popen.update(stdin=self.console_slave, stdout=self.console_slave)
        elif console == "pipe":
            popen.update(stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        elif line != "stdio":
            popen.update(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        if line == "pty":
            # Held until the door has ended, so that the line never reads as
            # hung up before the door opens it.
            self.line_fd, self.line_slave = _pty(raw=True)
            env["KYPRAN_COM1"] = os.ttyname(self.line_slave)
        elif line == "stdio":
            self.line_fd, slave = _pty(raw=True)
            self.line_modes_before = termios.tcgetattr(slave)
            popen.update(stdin=slave, stdout=slave)
            child_fds.append(slave)
            env["KYPRAN_COM1"] = "stdio"
        elif line == "fd":
            ours, door_end = sockets or socket.socketpair()
            if isinstance(ours, int):
                self.line_fd = ours
            else:
                self.socket = ours
                self.line_fd = ours.fileno()
            end = door_end.detach()
            child_fds.append(end)
            env["KYPRAN_COM1"] = "fd:3"
            # The socket becomes descriptor 3 in the child only; close_fds
            # would run after this and close it again.
            user_preexec = preexec_fn

            def to_fd3():
                if end == 3:
                    os.set_inheritable(3, True)
                else:
                    os.dup2(end, 3)
                if user_preexec:
                    user_preexec()
            popen.update(preexec_fn=to_fd3, close_fds=False)
        elif line is not None:
            raise ValueError(f"no such line: {line!r}")
        self.started = time.monotonic()
        self.proc = start_door(self.folder, args or ("LOCAL",), env, kypran, **popen)
        for fd in child_fds:
            os.close(fd)
        if self.console_fd is not None:
            self.console = Side(self.console_fd, "utf-8", SYSOP_ROWS)
        if self.line_fd is not None:
            self.line = Side(self.line_fd, line_encoding, modern=modern)
        self.keys = self.proc.stdin
        if keys is not None:
            self.type(keys)
            self.close_keys()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Kills the door if it still runs and lets go of everything."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.close_keys()
        for side in (self.console, self.line):
            if side is not None:
                side.stop()
        for fd in (self.console_slave, self.line_slave, self.console_fd):
            if fd is not None:
                os.close(fd)
        self.console_slave = self.line_slave = self.console_fd = None
        self._close_line()
        self.stderr.close()

    # -- the caller and the SysOp --

    def send(self, data):
        """Bytes from the caller on the line."""
        if self.socket is not None:
            self.socket.sendall(data)
            return
        view = memoryview(data)
        while view:
            view = view[os.write(self.line_fd, view):]

    def type(self, keys):
        """Keys on the SysOp's keyboard (a LOCAL call's caller)."""
        if self.keys is not None:
            try:
                self.keys.write(keys)
                self.keys.flush()
            except BrokenPipeError:
                pass
        else:
            os.write(self.console_fd, keys)

    def close_keys(self):
        """No more keys from the pipe."""
        if self.keys is not None:
            try:
                self.keys.close()
            except BrokenPipeError:
                pass
            self.keys = None

    def _close_line(self):
        if self.socket is not None:
            self.socket.close()
            self.socket = None
        elif self.line_fd is not None:
            os.close(self.line_fd)
        self.line_fd = None

    def hang_up(self):
        """The caller hangs up: the line's far end closes."""
        if self.line is not None:
            self.line.stop()
        self._close_line()

    def close_console(self):
        """The SysOp's terminal goes away: its master closes. It is not the
        door's controlling terminal, so no SIGHUP comes with it."""
        self.console.stop()
        os.close(self.console_fd)
        self.console_fd = None

    def signal(self, sig):
        os.kill(self.proc.pid, sig)

    def running(self):
        return self.proc.poll() is None

    def cpu_waits(self):
        """(the door's, this test's) cpu_waits, for a Stopwatch."""
        return cpu_waits(self.proc.pid), cpu_waits(os.getpid())

    # -- waiting --

    def describe(self):
        code = self.proc.poll()
        out = [f"(door {'running' if code is None else f'exited {code}'})"]
        for title, side in (("SysOp's screen", self.console), ("caller's screen", self.line)):
            if side is None:
                continue
            if len(side.data) - side.fed < 200000 and pyte is not None:
                out.append(f"{title}:\n" + side.last_screen().dump())
            out.append(f"{title.split()[0]} last bytes: {side.bytes()[-300:]!r}")
        return "\n".join(out)

    def fail(self, message):
        raise Failure(f"{message}\n{self.describe()}")

    def wait_for(self, what, predicate, timeout=WAIT):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                self.fail(f"{what}: not within {timeout}s")
            # Once the door has ended and all it sent is read, nothing more comes.
            if self.proc.poll() is not None and self._all_read(paused_too=False):
                if predicate():
                    return
                self.fail(f"{what}: the door ended first")
            time.sleep(0.02)

    def _all_read(self, paused_too=True):
        sides = [s for s in (self.console, self.line)
                 if s is not None and (paused_too or not s.paused())]
        return all(asleep(pid) for pid in self.relays) and all(s.drained() for s in sides)

    def waiting(self):
        """The door sleeps (for input, for room on a line, for a lock or a
        timer) or has ended, and so does every relay between it and the
        caller, and every side being read has nothing left to read."""
        return asleep(self.proc.pid) and self._all_read(paused_too=False)

    def wait_console(self, text, timeout=WAIT):
        self.wait_for(f"{text!r} on the SysOp's screen",
                      lambda: text in self.console.screen().dump(), timeout)

    def wait_line(self, data, timeout=WAIT, start=0):
        self.wait_for(f"{data!r} on the line", lambda: data in self.line.bytes()[start:], timeout)

    def settle(self, timeout=WAIT):
        """Until the door waits with all it sent read (waiting()): a screen
        is whole, a key has been taken, a write has found no room."""
        self.wait_for("the door to wait with all it sent read", self.waiting, timeout)

    def wait_exit(self, timeout=WAIT):
        """The exit status, once the door has ended and every byte it sent to
        either side is read. A door still running after timeout is killed and
        fails the check."""
        end = time.monotonic() + timeout
        while True:
            try:
                # Not reaped yet: its counts stay readable for cpu_waits.
                gone = os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:  # reaped already
                gone = True
            if gone is not None:
                break
            if time.monotonic() > end:
                state = self.describe()
                self.close()
                raise Failure(f"the door did not end within {timeout}s {state}")
            time.sleep(0.005)
        self.ended_at = time.monotonic()
        self.waits_at_end = self.cpu_waits()
        code = self.proc.wait()
        self.close_keys()
        if self.console_slave is not None and self.console_fd is not None:
            self.modes_after = termios.tcgetattr(self.console_slave)
        for fd in (self.console_slave, self.line_slave):
            if fd is not None:
                os.close(fd)
        self.console_slave = self.line_slave = None
        # The far ends are closed now: each side reads to its end, unless the
        # check keeps it paused.
        for side in (self.console, self.line):
            if side is not None and not side.paused():
                side.closed.wait(WAIT)
        return code

    # -- afterwards --

    def errors(self):
        """What the door wrote on standard error."""
        self.stderr.seek(0)
        return self.stderr.read()

    def console_restored(self):
        """Why the SysOp's terminal is not as it was before the door (None when
        it is); after wait_exit."""
        modes = self.modes_after
        if modes is None:
            modes = termios.tcgetattr(self.console_slave)
        if modes != self.modes_before:
            return f"terminal modes {modes} are not the saved {self.modes_before}"
        raw = self.console.bytes()
        enter, leave = raw.rfind(b"\x1b[?1049h"), raw.rfind(b"\x1b[?1049l")
        if enter >= 0 and leave < enter:
            return "the alternate screen was not left"
        return None

    def cpu_seconds(self):
        """User and system time of the door so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def idle_cpu(self, seconds=2.0):
        """CPU seconds the door used while the check waited `seconds`."""
        before = self.cpu_seconds()
        time.sleep(seconds)
        return self.cpu_seconds() - before


# --- a whole call -------------------------------------------------------------------

CONTINUE = "Press [ENTER] to continue..."
MENU = "COMMAND  =  [  V, A, Q  ]"
SEEDS = [
    ("FIRST LIGHT BBS", "PORTLAND", "OR", "503", "555-0111", "01-02-1993"),
    ("NIGHT OWL EXCHANGE", "TOLEDO", "OH", "419", "555-0122", "02-03-1993"),
    ("THE COPPER KETTLE", "MOAB", "UT", "435", "555-0133", "03-04-1993"),
]

# (caller's keys, screen, texts it shows, texts it must not show). One Enter
# comes as CR LF: the LF must not answer the next prompt.
CALL = [
    (b"", "title", ["WELCOME", "VANDREL", CONTINUE], []),
    (b"\r\n", "credits", ["VANDREL BBS LISTINGS", CONTINUE], ["WELCOME", MENU]),
    (b"\r", "menu", [MENU], []),
    (b"A\r", "add question", ["DO YOU WANT TO ADD A BBS LISITNG", "COMMAND  "], [MENU]),
    (b"Y\r", "add dialogue", ["VANDREL INFO", "WHAT IS THE NAME OF THE BBS?"], []),
    ("\r".join(NEW[:4]).encode() + b"\r", "add dialogue",
     ["WHAT IS THE NAME OF THE BBS?  new board", "WHAT IS THE AREA CODE?  720",
      "WHAT IS THE PHONE NUMBER?"], []),
    (NEW[4].encode() + b"\r", "confirmation",
     ["CONFIRMING DATA!", "   BBS NAME: NEW BOARD", "PHONENUMBER: 555-0100",
      "IS THIS THE INFORMATION YOU WANT LISTED ?"], ["VANDREL INFO"]),
    (b"Y\r", "listing stored", ["DATABASE UPDATED", CONTINUE], []),
    (b"\r", "menu", [MENU], []),
    (b"V\r", "listing view", ["BBS NAME", "|  FIRST LIGHT BBS", "|  NEW BOARD", CONTINUE], []),
    (b"\r", "menu", [MENU], []),
]
GOODBYE = (b"Q\r", "goodbye", ["THANKS FOR USING", "Closing Door and Returning to " + BBS_NAME,
                               "Meeeooooowwwwww!"], [])


def call_folder():
    """A Folder set up for a COM1: call, with the three SEEDS in BBS.DAT."""
    folder = Folder()
    folder.modem_config()
    folder.write("BBS.DAT", b"".join(record(*s) for s in SEEDS))
    return folder


def to_main_menu(door):
    """A modem call through the title and credits to the main menu."""
    door.wait_line(b"continue...")
    mark = len(door.line.bytes())
    door.send(b"\r")
    door.wait_line(b"continue...", start=mark)
    door.send(b"\r")
    door.wait_line(b"COMMAND")


STALL_RECORDS = 20000  # far more than a pty holds, so the view's writes back up


def stalled_view(folder):
    """A modem call in its Nonstop view (screen length 0: no pause) whose
    caller has stopped reading, once the door's write to the line has found
    no room and waits.
    BBS.DAT holds STALL_RECORDS records; the door is returned running."""
    folder.write("BBS.DAT", records(STALL_RECORDS))
    folder.modem_config(screen_length="0")
    door = Door(folder, "DOOR.CFG", line="pty")
    try:
        to_main_menu(door)
        door.send(b"V\r")
        door.wait_line(b"BOARD 000001")
        door.line.pause()
        # The view's bytes are far more than a pty holds: a door that sleeps
        # with the SysOp's screen read waits for room on the line.
        door.settle()
        if not door.running():
            raise Failure("the door ended before the caller stopped reading")
        if b"BOARD %06d" % STALL_RECORDS in door.line.bytes():
            raise Failure("the view ended before the caller stopped reading")
    except BaseException:
        door.close()
        raise
    return door


def fill_terminal(door):
    """The SysOp's terminal stops reading and its pty fills up, so that it
    takes no byte more (through a description of its own: the door's flags
    stay as they are)."""
    door.console.pause()
    fd = os.open(os.ttyname(door.console_slave), os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        # The kernel moves what it holds on to the reader's buffer in the
        # background; a poll of the reader's end waits for that move. Full
        # when no byte fits after it.
        while True:
            try:
                while True:
                    os.write(fd, b"." * 4096)
            except BlockingIOError:
                pass
            select.select([door.console_fd], [], [], 0)
            try:
                os.write(fd, b".")
            except BlockingIOError:
                break
    finally:
        os.close(fd)


def ended_promptly(door, watch, limit, problems, after="it was asked to"):
    """The door ends with status 0 within limit seconds of its own time
    (watch: a Stopwatch started before it was asked)."""
    code = door.wait_exit()
    took = watch.to_end()
    if code != 0:
        problems.append(f"exit status {code}")
    if took > limit:
        problems.append(f"ended {took:.2f}s after {after} "
                        f"({door.ended_at - watch.start:.2f}s on the clock)")


def _shows_all(screen, texts):
    return all(screen.contains(t) for t in texts)


def show(door, step, mirror=True):
    """Sends the step's keys and waits for its screen on the caller's line;
    with a SysOp's terminal, the caller's screen must then mirror it."""
    keys, name, shown, hidden = step
    if keys:
        door.send(keys)
    door.wait_for(f"the {name} screen", lambda: _shows_all(door.line.screen(), shown))
    door.settle()
    screen = door.line.screen()
    for text in hidden:
        if screen.contains(text):
            door.fail(f"the {name} screen shows {text!r}")
    if mirror and door.console is not None:
        # A busy machine may draw the SysOp's screen late; a wrong one stays wrong.
        end = time.monotonic() + WAIT
        while problems := mirror_problems(door.console.screen(), door.line.screen()):
            if time.monotonic() > end:
                door.fail(f"the {name} screen is not mirrored: " + "; ".join(problems))
            time.sleep(0.1)


def last_sysop_screen(door):
    """The door's last screen, as it stays on the SysOp's terminal after the
    door: on the normal screen, the cursor on the row below it."""
    if door.console.on_alternate_screen():
        door.fail("the door left the SysOp's terminal on the alternate screen")
    last = door.console.last_screen()
    if last.cursor[0] != ROWS + 1:
        door.fail(f"the cursor is at {last.cursor} after the door, not below its screen")
    return last


def quit_call(door, problems):
    """Q at the menu: the goodbye screen and the door's farewell, mirrored,
    then the end of the door; its exit code."""
    show(door, GOODBYE, mirror=False)
    code = door.wait_exit()
    if door.console is not None:
        problems += [f"goodbye: {p}" for p in
                     mirror_problems(last_sysop_screen(door), door.line.screen(),
                                     compare_cursor=False)]
    return code


def check_stored_call(folder, problems):
    """After CALL: the seeds and the new listing in BBS.DAT, both bulletins,
    no error log."""
    data = folder.read("BBS.DAT") or b""
    seeds = b"".join(record(*s) for s in SEEDS)
    if len(data) != len(seeds) + RECORD or not data.startswith(seeds):
        problems.append(f"BBS.DAT is not the seeds and one listing: {data!r}")
    else:
        new = data[len(seeds):]
        dates = {time.strftime("%m-%d-%Y", time.localtime(time.time() - s)) for s in (0, 120)}
        if new[:49] != stored_prefix() or new[49:].decode("cp437") not in dates:
            problems.append(f"the new listing is {new!r}")
    for name in ("BULL1.BBS", "BULL1.SCR"):
        bulletin = folder.read(name)
        if bulletin is None or b"NEW BOARD" not in bulletin or b"FIRST LIGHT BBS" not in bulletin:
            problems.append(f"{name}: {bulletin[:200] if bulletin else 'missing'!r}")
    if folder.read("DPERR.LOG") is not None:
        problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")
