"""Shared pieces of the end-to-end tests that run a whole call over a real line.

The caller's terminal and the SysOp's terminal are pyte screens fed with the
bytes the door writes: the caller's from the line (code page 437, a form feed
clears the screen as a BBS terminal does), the SysOp's from the pseudo-terminal
that is the door's standard input and output (UTF-8 drawn by curses for
TERM=xterm-256color).
"""
import codecs
import fcntl
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

try:
    import pyte
except ImportError:
    # Debian's python3-pyte belongs to the system's interpreter, which may not
    # be the first python3 on the PATH.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

ROWS, COLUMNS = 25, 80
BBS_NAME = "Harbour Light"
WAIT = 5.0  # seconds for anything the door is expected to do
QUIET = 0.3  # seconds without a byte on any side: the door is waiting for input
RECORD = 59
F10 = b"\x1b[21~"  # what xterm sends for F10

SEEDS = [
    ("FIRST LIGHT BBS", "PORTLAND", "OR", "503", "555-0111", "01-02-1993"),
    ("NIGHT OWL EXCHANGE", "TOLEDO", "OH", "419", "555-0122", "02-03-1993"),
    ("THE COPPER KETTLE", "MOAB", "UT", "435", "555-0133", "03-04-1993"),
]
NEW = ("new board", "boulder", "co", "720", "555-0100")


class Failure(Exception):
    pass


def record(name, city, state, area, phone, date=""):
    return (name.upper().ljust(25)[:25] + city.upper().ljust(11)[:11] +
            state.upper().ljust(2)[:2] + area.ljust(3)[:3] + phone.ljust(8)[:8] +
            date).encode("cp437")


# --- terminal emulation ---------------------------------------------------

class _Screen(pyte.Screen):
    """pyte's screen with what the two terminals need beyond it: colours kept
    as numbers, REP and SU/SD (curses uses them for xterm), a form
    feed that clears, and the alternate screen's contents kept when left."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.last_char = " "
        self.left_alternate = None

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

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private") and 1049 in modes:
            self.left_alternate = Snapshot(self)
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


class _Stream(pyte.Stream):
    basic = {**pyte.Stream.basic, "\x0c": "form_feed"}
    csi = {**pyte.Stream.csi, "b": "repeat_last", "S": "scroll_up", "T": "scroll_down"}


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
    """A screen's cells as they stood at one moment."""

    def __init__(self, screen):
        self.cells = [[_cell(screen.buffer[y][x]) for x in range(screen.columns)]
                      for y in range(screen.lines)]
        self.cursor = (screen.cursor.y + 1, screen.cursor.x + 1)

    def cell(self, row, column):
        return self.cells[row - 1][column - 1]

    def text(self, row):
        return "".join(c[0] for c in self.cells[row - 1])

    def contains(self, text):
        return any(text in self.text(r) for r in range(1, ROWS + 1))

    def dump(self):
        return "\n".join(f"{r:2d}|{self.text(r)}|" for r in range(1, ROWS + 1))


class Terminal:
    def __init__(self, encoding):
        self.screen = _Screen(COLUMNS, ROWS)
        self.stream = _Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
        self.raw = bytearray()

    def feed(self, data):
        self.raw += data
        self.stream.feed(self.decoder.decode(data))

    def now(self):
        return Snapshot(self.screen)

    def contains(self, text):
        return self.now().contains(text)


def mirror_problems(sysop, caller, compare_cursor=True):
    """Where the caller's screen, two rows lower, differs from the SysOp's
    rows 1-21 in glyph, background, or foreground of a visible glyph."""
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


# --- the door's folder ----------------------------------------------------

def drop_file(port="COM1:"):
    lines = [""] * 22
    lines[1], lines[2], lines[3] = port, "2400", "8"
    lines[10], lines[19], lines[20], lines[21] = "Pat Caller", "45", "GR", "25"
    return "".join(line + "\r\n" for line in lines[1:])


def make_folder(seeds=SEEDS):
    folder = tempfile.mkdtemp(prefix="kypran-line-")
    with open(os.path.join(folder, "DOOR.CFG"), "w", newline="") as f:
        f.write(f"{BBS_NAME}\r\n\r\n\r\nDOOR.SYS\r\nNO\r\nBULL1.SCR\r\nBULL1.BBS\r\n")
    with open(os.path.join(folder, "DOOR.SYS"), "w", newline="") as f:
        f.write(drop_file())
    with open(os.path.join(folder, "BBS.DAT"), "wb") as f:
        f.write(b"".join(record(*s) for s in seeds))
    return folder


def read_file(folder, name):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- the running door -----------------------------------------------------

def _pty():
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    return master, slave


def _read(fd):
    """Bytes waiting on fd, or None when its far side has closed."""
    try:
        data = os.read(fd, 65536)
    except OSError:  # EIO: every slave descriptor of the pty is closed
        return None
    return data or None


class RunningDoor:
    """A door process (self.proc) owned by a with block: close() runs on the
    way out, and kills the door if it is still running."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def kill_if_running(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Door(RunningDoor):
    """kypran DOOR.CFG in folder with the caller on `line`: "pty" (a device
    path in KYPRAN_COM1, with a SysOp terminal), "stdio" or "fd" (a socket as
    descriptor 3, with a SysOp terminal)."""

    def __init__(self, kypran, folder, line="pty"):
        self.caller = Terminal("cp437")
        self.sysop = None
        self.line_fd = self.sysop_fd = self.held_slave = None
        self.socket = None
        self.stderr = tempfile.TemporaryFile()
        env = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8")
        env.pop("KYPRAN_COM2", None)
        kwargs = dict(cwd=folder, env=env, stderr=self.stderr, start_new_session=True)
        child_fds = []
        if line in ("pty", "fd"):
            self.sysop = Terminal("utf-8")
            self.sysop_fd, sysop_slave = _pty()
            kwargs.update(stdin=sysop_slave, stdout=sysop_slave)
            child_fds.append(sysop_slave)
        if line == "pty":
            self.line_fd, self.held_slave = _pty()
            env["KYPRAN_COM1"] = os.ttyname(self.held_slave)
        elif line == "stdio":
            self.line_fd, slave = _pty()
            kwargs.update(stdin=slave, stdout=slave)
            child_fds.append(slave)
            env["KYPRAN_COM1"] = "stdio"
        elif line == "fd":
            self.socket, door_end = socket.socketpair()
            self.line_fd = self.socket.fileno()
            child_fds.append(door_end.detach())
            env["KYPRAN_COM1"] = "fd:3"
            # The socket becomes descriptor 3 in the child only; close_fds would
            # run after this and close it again.
            end = child_fds[-1]
            kwargs.update(preexec_fn=lambda: os.set_inheritable(3, True) if end == 3
                          else os.dup2(end, 3), close_fds=False)
        self.ended_at = None
        self.proc = subprocess.Popen([kypran, "DOOR.CFG"], **kwargs)
        for fd in child_fds:
            os.close(fd)

    # -- plumbing --

    def close(self):
        self.kill_if_running()
        for fd in (self.held_slave, self.sysop_fd):
            if fd is not None:
                os.close(fd)
        self.held_slave = self.sysop_fd = None
        self.hang_up()
        self.stderr.close()

    def _sources(self):
        return [fd for fd in (self.line_fd, self.sysop_fd) if fd is not None]

    def pump(self, seconds):
        """Reads what arrives within `seconds`; True when anything did."""
        sources = self._sources()
        if not sources:
            time.sleep(seconds)
            return False
        ready, _, _ = select.select(sources, [], [], seconds)
        for fd in ready:
            data = _read(fd)
            if fd == self.line_fd:
                if data is None:
                    self.hang_up()
                    continue
                self.caller.feed(data)
                # The door has the line open now: the slave may go.
                if self.held_slave is not None:
                    os.close(self.held_slave)
                    self.held_slave = None
            else:
                if data is None:
                    os.close(self.sysop_fd)
                    self.sysop_fd = None
                    continue
                self.sysop.feed(data)
        return bool(ready)

    def state(self):
        out = [f"door {'running' if self.proc.poll() is None else 'exited'}",
               "caller's screen:", self.caller.now().dump()]
        if self.sysop is not None:
            out += ["SysOp's screen:", self.sysop.now().dump()]
        return "\n".join(out)

    def fail(self, message):
        raise Failure(f"{message}\n{self.state()}")

    def wait_for(self, what, predicate, timeout=WAIT):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                self.fail(f"{what}: not within {timeout}s")
            self.pump(0.05)

    def settle(self):
        """Until no side has sent anything for QUIET seconds."""
        end = time.monotonic() + WAIT
        while self.pump(QUIET):
            if time.monotonic() > end:
                self.fail(f"still sending after {WAIT}s")

    # -- the caller and the SysOp --

    def send(self, keys):
        if self.socket is not None:
            self.socket.sendall(keys)
        else:
            os.write(self.line_fd, keys)

    def press(self, keys):
        os.write(self.sysop_fd, keys)

    def hang_up(self):
        if self.socket is not None:
            self.socket.close()
            self.socket = None
        elif self.line_fd is not None:
            os.close(self.line_fd)
        self.line_fd = None

    def wait_exit(self, timeout=WAIT):
        """Exit code, reading both sides until the door has ended and closed them."""
        end = time.monotonic() + timeout
        while self.proc.poll() is None or self._sources():
            if self.proc.poll() is not None and self.ended_at is None:
                self.ended_at = time.monotonic()
            if self.proc.poll() is not None and self.held_slave is not None:
                os.close(self.held_slave)  # the door never opened the line
                self.held_slave = None
            if time.monotonic() > end:
                self.fail(f"the door did not end within {timeout}s")
            self.pump(0.05)
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        return self.proc.returncode

    def errors(self):
        """What the door wrote on standard error (read before close)."""
        self.stderr.seek(0)
        return self.stderr.read()


# --- the call -------------------------------------------------------------

CONTINUE = "Press [ENTER] to continue..."
MENU = "COMMAND  =  [  V, A, Q  ]"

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


def show(door, step, mirror=True):
    """Sends the step's keys and waits for its screen; with a SysOp terminal,
    the caller's screen must then mirror it."""
    keys, name, shown, hidden = step
    if keys:
        door.send(keys)
    door.wait_for(f"the {name} screen", lambda: all(door.caller.contains(t) for t in shown))
    door.settle()
    screen = door.caller.now()
    for text in hidden:
        if screen.contains(text):
            door.fail(f"the {name} screen shows {text!r}")
    if mirror and door.sysop is not None:
        # A busy machine may draw the SysOp's screen late; a wrong one stays wrong.
        end = time.monotonic() + WAIT
        while problems := mirror_problems(door.sysop.now(), door.caller.now()):
            if time.monotonic() > end:
                door.fail(f"the {name} screen is not mirrored: " + "; ".join(problems))
            door.pump(0.1)


def last_sysop_screen(door):
    """The door's last screen, as curses left it when giving the terminal back."""
    last = door.sysop.screen.left_alternate
    if last is None:
        door.fail("the SysOp's terminal was never given back")
    return last


def quit_call(door, problems):
    """Q at the menu: the goodbye screen and the door's farewell, mirrored,
    then the end of the door; its exit code."""
    show(door, GOODBYE, mirror=False)
    code = door.wait_exit()
    if door.sysop is not None:
        problems += [f"goodbye: {p}" for p in
                     mirror_problems(last_sysop_screen(door), door.caller.now(),
                                     compare_cursor=False)]
    return code


def check_stored_call(folder, problems):
    """After the call: the seeds and the new listing in BBS.DAT, both
    bulletins, no error log."""
    data = read_file(folder, "BBS.DAT") or b""
    seeds = b"".join(record(*s) for s in SEEDS)
    if len(data) != len(seeds) + RECORD or not data.startswith(seeds):
        problems.append(f"BBS.DAT is not the seeds and one listing: {data!r}")
    else:
        new = data[len(seeds):]
        dates = {time.strftime("%m-%d-%Y", time.localtime(time.time() - s)) for s in (0, 120)}
        if new[:49] != record(*NEW) or new[49:].decode("cp437") not in dates:
            problems.append(f"the new listing is {new!r}")
    for name in ("BULL1.BBS", "BULL1.SCR"):
        bulletin = read_file(folder, name)
        if bulletin is None or b"NEW BOARD" not in bulletin or b"FIRST LIGHT BBS" not in bulletin:
            problems.append(f"{name}: {bulletin[:200] if bulletin else 'missing'!r}")
    if read_file(folder, "DPERR.LOG") is not None:
        problems.append(f"DPERR.LOG: {read_file(folder, 'DPERR.LOG')!r}")


def run_checks(checks):
    """Runs each check(kypran, folder, problems) in a fresh folder of its own
    (removed after); prints its outcome and time; 1 if any failed."""
    kypran = os.path.abspath(sys.argv[1])
    failed = False
    for check in checks:
        problems = []
        start = time.monotonic()
        folder = make_folder()
        try:
            check(kypran, folder, problems)
        except Failure as e:
            problems.append(str(e))
        except Exception:
            problems.append(traceback.format_exc())
        finally:
            shutil.rmtree(folder)
        outcome = "ok" if not problems else "FAILED"
        print(f"{check.__name__}: {outcome} ({time.monotonic() - start:.1f}s)", flush=True)
        for p in problems:
            print("  " + p.replace("\n", "\n  "))
        failed |= bool(problems)
    return 1 if failed else 0

