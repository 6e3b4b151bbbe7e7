#!/usr/bin/env python3
"""The SysOp's console wherever the door runs, with tmux as the SysOp's
terminal (its alternate-screen option on):

- a door on a stdio line (a pty as the caller) watched with --watch: the
  watcher shows the caller's screen row for row and the status bar, F1 there
  gives five minutes, Ctrl-] detaches and the call goes on, a watcher of
  another user is refused, F10 sends the caller back and ends the watcher;
  --who lists the door;
- the last screen stays, with the prompt below it, after a start-up failure
  (also told on standard error in one line) and after the goodbye;
- a terminal smaller than 80x25 is told on the screen and on standard error,
  and the status bar is whole again once it grows;
- CALLS.LOG after each way out, and with 16 doors ending at once.

Usage: test_console.py PATH_TO_KYPRAN
"""
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import kypranlib as k

PANE_ROWS = 30  # room below the door's 25 rows for the plain lines and the prompt
# A door held up by its stopped terminal would not end at all: the bound
# leaves room for the bounded waits its end gives that terminal.
F10_PROMPT = 5.0
LOG_LINE = re.compile(
    rb"(\d\d)-(\d\d)-(\d{4}) (\d\d):(\d\d):(\d\d) node=(\d+|-) line=(\S+) minutes=(\d+) "
    rb"end=(\S+)(?: reason=\"([^\"\r\n]*)\")? caller=([^\r\n]*)\r\n")
WHO_LINE = re.compile(r"node 2: Pat Caller, COM1 stdio, (\d+) minutes left, "
                      r"since \d\d:\d\d \(pid (\d+)\)")


class Tmux:
    """One tmux server of the test's own, one window running `command` in
    folder; the window stays after the command with "exit=N" below its output."""

    made = itertools.count()

    def __init__(self, folder, command, columns=80, rows=PANE_ROWS):
        # A name of its own: a closed server may still be on its way out, and
        # an id() is used again.
        self.socket = f"kypran-test-{os.getpid()}-{next(Tmux.made)}"
        script = f"{command}; echo exit=$?; exec sleep 600"
        self.tmux("new-session", "-d", "-s", "t", "-x", str(columns), "-y", str(rows),
                  "-c", os.fspath(folder), "-e", "TERM=xterm-256color", "-e", "LC_ALL=C.UTF-8",
                  "sh", "-c", script)
        self.tmux("set-option", "-g", "alternate-screen", "on")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=True).stdout

    def rows(self):
        # Joined where the terminal wrapped a long line.
        return self.tmux("capture-pane", "-p", "-J", "-t", "t").split("\n")

    def row(self, n):
        rows = self.rows()
        return rows[n - 1] if n <= len(rows) else ""

    def text(self):
        return "\n".join(self.rows())

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def resize(self, columns, rows):
        self.tmux("resize-window", "-t", "t", "-x", str(columns), "-y", str(rows))

    def wait_for(self, what, predicate, timeout=k.WAIT):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                raise k.Failure(f"{what}: not within {timeout}s; the pane:\n{self.text()}")
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def call_log(folder):
    return folder.read("CALLS.LOG") or b""


def stdio_door(folder, config="DOOR.CFG"):
    return k.Door(folder, config, console=None, line="stdio")


def wait_title(door, timeout=k.WAIT):
    door.wait_for("the title", lambda: door.line.contains("WELCOME"), timeout)


def log_lines(folder, problems, count):
    """CALLS.LOG as whole lines; a problem for anything else in it."""
    data = call_log(folder)
    lines = list(LOG_LINE.finditer(data))
    if b"".join(m.group(0) for m in lines) != data or len(lines) != count:
        problems.append(f"CALLS.LOG is not {count} whole lines: {data!r}")
    return lines


def watcher_mirrors(pane, caller):
    """Where the watcher's rows 1-21 differ from the caller's rows 3-23."""
    for row in range(1, 22):
        shown = pane.row(row).rstrip()
        wanted = caller.text(row + 2).rstrip()
        if shown != wanted:
            return f"row {row}: watcher {shown!r}, caller {wanted!r}"
    return None


def time_left(pane):
    m = re.search(r"Timeleft:\s*(-?\d+)", pane.row(24))
    return int(m.group(1)) if m else None


def as_nobody():
    os.setgid(65534)
    os.setuid(65534)


def another_users_watcher(kypran, folder, door, problems):
    """A watcher run as nobody is refused; it runs a copy of the program in a
    folder of its own, since the build may lie where nobody cannot enter."""
    os.chmod(folder.path, 0o755)
    with tempfile.TemporaryDirectory(prefix="kypran-other-") as place:
        os.chmod(place, 0o755)
        copy = os.path.join(place, "kypran")
        shutil.copy2(kypran, copy)
        os.chmod(copy, 0o755)
        try:
            probe = subprocess.run([copy, "--version"], cwd=folder.path, capture_output=True,
                                   preexec_fn=as_nobody, stdin=subprocess.DEVNULL)
            reachable = probe.returncode == 0
        except OSError as e:
            probe, reachable = e, False
        if not reachable:
            print(f"  another user's watcher not tried: nobody cannot run {copy} in "
                  f"{folder.path} ({probe})", flush=True)
            return
        other = subprocess.run([copy, "--watch"], cwd=folder.path, capture_output=True,
                               text=True, preexec_fn=as_nobody, stdin=subprocess.DEVNULL)
        if other.returncode != 1 or door.proc.poll() is not None:
            problems.append(f"another user's watcher: {other.returncode} {other.stderr!r}")


def another_users_door_on_the_sysops_terminal(problems):
    """A door run as another user (as sudo -u does) on a terminal that user
    may not open by name still draws the SysOp's screen and leaves the
    terminal's modes as they were."""
    if os.geteuid() != 0:
        print("  another user's door on the SysOp's terminal not tried: not root", flush=True)
        return
    with tempfile.TemporaryDirectory(prefix="kypran-other-") as place, k.Folder() as folder:
        os.chmod(place, 0o755)
        os.chmod(folder.path, 0o777)
        copy = os.path.join(place, "kypran")
        shutil.copy2(k.program(), copy)
        os.chmod(copy, 0o755)
        probe = subprocess.run([copy, "--version"], cwd=folder.path, capture_output=True,
                               preexec_fn=as_nobody, stdin=subprocess.DEVNULL)
        if probe.returncode != 0:
            print(f"  another user's door on the SysOp's terminal not tried: nobody cannot "
                  f"run {copy}", flush=True)
            return
        with k.Door(folder, kypran=copy, preexec_fn=as_nobody) as door:
            door.wait_console("continue")
            door.signal(signal.SIGTERM)
            door.wait_exit(k.WAIT)
            why = door.console_restored()
            if why:
                problems.append(f"another user's door: {why}")


def watch_stdio_call(problems):
    with k.call_folder() as folder:
        folder.write("DOOR.SYS", k.door_sys(node=2))
        watched_call(k.program(), folder, problems)


def watched_call(kypran, folder, problems):
    with stdio_door(folder) as door:
        wait_title(door)
        door.settle()
        who = subprocess.run([kypran, "--who"], cwd=folder.path, capture_output=True,
                             text=True)
        m = WHO_LINE.fullmatch(who.stdout.strip())
        if who.returncode != 0 or not m or int(m.group(2)) != door.proc.pid:
            problems.append(f"--who: {who.returncode} {who.stdout!r} {who.stderr!r}")

        pane = Tmux(folder, f"seq -f 'old %g' 1 40; {kypran} --watch")
        try:
            pane.wait_for("the watched title", lambda: watcher_mirrors(pane, door.line.screen())
                          is None)
            if "old" in pane.text():
                problems.append("older lines under the watched screen:\n" + pane.text())
            for row, texts in ((24, ("Baud: (2400)", "KYPRAN 2.1  beta", "Timeleft:")),
                               (25, ("User:", "Pat Caller", "[F1]=TimeUp", "[F10]=BBS"))):
                if not all(t in pane.row(row) for t in texts):
                    problems.append(f"status bar row {row}: {pane.row(row)!r}")
            before = time_left(pane)
            pane.keys("F1")
            pane.wait_for("F1's five minutes", lambda: time_left(pane) != before)
            if before is None or time_left(pane) - before not in (4, 5):
                problems.append(f"F1 moved the time left from {before} to {time_left(pane)}")

            # Detached, the call goes on.
            pane.keys("C-]")
            pane.wait_for("the detach", lambda: "exit=0" in pane.text())
            if "detached; the door goes on" not in pane.text():
                problems.append("the detach was not told:\n" + pane.text())
            door.send(b"\r")
            door.wait_for("the credits", lambda: door.line.contains("VANDREL BBS LISTINGS"))
            door.settle()
        finally:
            pane.close()

        if os.getuid() == 0:
            another_users_watcher(kypran, folder, door, problems)

        pane = Tmux(folder, f"{kypran} --watch 2")
        try:
            pane.wait_for("the watched credits", lambda: watcher_mirrors(pane, door.line.screen())
                          is None)
            pane.keys("F10")
            code = door.wait_exit()
            pane.wait_for("the watcher's end", lambda: "exit=0" in pane.text())
            if code != 0 or not door.line.contains("Sysop has requested that you return"):
                problems.append(f"F10 from the watcher: exit {code}")
            if "kypran: the door has ended (sysop-key)" not in pane.text():
                problems.append("the watcher was not told the end:\n" + pane.text())
        finally:
            pane.close()
    lines = log_lines(folder, problems, 1)
    if lines and (lines[0].group(7, 8, 10, 12) != (b"2", b"COM1:stdio", b"sysop-key",
                                                  b"Pat Caller")):
        problems.append(f"the call's log line: {lines[0].group(0)!r}")
    if any(n.startswith(".kypran-watch") for n in os.listdir(folder.path)):
        problems.append(f"the socket was left: {os.listdir(folder.path)}")


def last_screen_after_startup_failure(problems):
    with k.Folder() as folder:
        startup_failures(k.program(), folder, problems)


def startup_failures(kypran, folder, problems):
    """On an 80x25 terminal full of older lines: the failure's lines, then its
    plain line once (standard error is this terminal too), then the prompt,
    all from the top of a cleared screen; nothing older is left."""
    # Before the caller's time is set, the time check ends the failure's texts.
    for args, shown, plain in (
            ("", ["Invalid command line parameters.", "Bad file name specified"],
             "kypran: could not start: the command line: empty: give LOCAL, or the path of "
             "the door's configuration file (error 64 at location 1; DPERR.LOG has its line)"),
            ("MISSING.CFG", ["File not found"],
             "kypran: could not start: configuration file MISSING.CFG in "
             f"{os.path.realpath(folder.path)}, named on the command line: not found (error 53 at "
             "location 1; DPERR.LOG has its line)")):
        pane = Tmux(folder, f"seq -f 'old %g' 1 40; {kypran} {args}", rows=k.ROWS)
        try:
            pane.wait_for("the end", lambda: "exit=0" in pane.text())
            text = pane.text()
            wanted = [*shown, "TIME LIMIT EXCEEDED!"]
            rows = [r.rstrip() for r in pane.rows()]
            # The empty command line's first line is an empty one.
            first = 1 if args == "" else 0
            end = rows.index("exit=0") if "exit=0" in rows else len(rows)
            lines = rows[first:end]
            if rows[:first] != [""] * first or lines[:len(wanted)] != wanted or \
                    " ".join(lines[len(wanted):]) != plain:
                problems.append(f"{args!r}: the last screen is not the failure's lines, its "
                                f"plain line once and the prompt:\n{text}")
            if "old" in text:
                problems.append(f"{args!r}: older lines stayed:\n{text}")
        finally:
            pane.close()


def last_screen_after_goodbye(problems):
    with k.call_folder() as folder:
        goodbye(k.program(), folder, problems)


def goodbye(kypran, folder, problems):
    pane = Tmux(folder, f"seq -f 'old %g' 1 40; {kypran} LOCAL", rows=k.ROWS)
    try:
        pane.wait_for("the title", lambda: "WELCOME" in pane.text())
        if "old" in pane.text():
            problems.append("older lines under the title:\n" + pane.text())
        pane.keys("Enter")
        pane.wait_for("the credits", lambda: "VANDREL BBS LISTINGS" in pane.text() and
                      "WELCOME" not in pane.text())
        pane.keys("Enter")
        pane.wait_for("the menu", lambda: k.MENU in pane.text())
        pane.keys("Q", "Enter")
        pane.wait_for("the end", lambda: "exit=0" in pane.text())
        rows = pane.rows()
        # On 25 rows the last screen, status bar included, scrolls up to make
        # room for the prompt (and for the newline after this one's "exit=0").
        end = rows.index("exit=0") if "exit=0" in rows else 0
        if not (all(t in "\n".join(rows[:end]) for t in ("THANKS FOR USING", "Meeeooooowwwwww!"))
                and "[F10]=BBS" in rows[end - 1]):
            problems.append("the goodbye did not stay above the prompt:\n" + pane.text())
    finally:
        pane.close()


def small_terminal(problems):
    with k.call_folder() as folder:
        small(k.program(), folder, problems)


def small(kypran, folder, problems):
    pane = Tmux(folder, f"{kypran} LOCAL", columns=70, rows=20)
    try:
        pane.wait_for("the notice", lambda: "smaller than the door's 80x25" in pane.row(20))
        if "WELCOME" not in pane.text():
            problems.append("the screen is not shown above the notice:\n" + pane.text())
        pane.resize(40, 20)
        pane.wait_for("the notice at 40 columns", lambda: " 40x20 is under 80x25: make it larger"
                      in pane.text())
        pane.resize(80, PANE_ROWS)
        pane.wait_for("the whole status bar", lambda: "[F10]=BBS" in pane.row(25) and
                      "Timeleft:" in pane.row(24))
        if "smaller" in pane.text():
            problems.append("the notice stayed:\n" + pane.text())
        pane.keys("F10")
        pane.wait_for("the end", lambda: "exit=0" in pane.text())
        if "kypran: the SysOp's terminal was 70x20, smaller than 80x25" not in pane.row(26):
            problems.append("the small terminal was not logged:\n" + pane.text())
    finally:
        pane.close()


def hang_up(door):
    door.hang_up()


def sigterm(door):
    door.proc.send_signal(signal.SIGTERM)


def quit_call(door):
    door.send(b"\r\r")
    door.wait_for("the menu", lambda: door.line.contains(k.MENU))
    door.send(b"Q\r")


def time_passes(door):
    # The one minute of the drop file is gone after a second; the next line checks it.
    time.sleep(1.5)
    door.send(b"\r")


def call_log_after_each_way_out(problems):
    with k.call_folder() as folder:
        ways_out(folder, problems)


def ways_out(folder, problems):
    folder.write("NODROP.CFG", k.door_cfg(drop="MISSING.SYS"))
    folder.write("SHORT.SYS", k.door_sys(node=7, minutes=1))
    folder.write("SHORT.CFG", k.door_cfg(drop="SHORT.SYS"))
    cases = (("DOOR.CFG", quit_call, b"normal"), ("DOOR.CFG", hang_up, b"carrier-lost"),
             ("DOOR.CFG", sigterm, b"carrier-lost"), ("SHORT.CFG", time_passes, b"time-limit"),
             ("NODROP.CFG", None, b"error-53-at-3"))
    for n, (config, end, how) in enumerate(cases, 1):
        with stdio_door(folder, config) as door:
            if end is not None:
                wait_title(door)
                end(door)
            door.wait_exit()
        lines = log_lines(folder, problems, n)
        if len(lines) == n and lines[-1].group(10) != how:
            problems.append(f"{config} with {end}: {lines[-1].group(0)!r}, not end={how!r}")
    lines = log_lines(folder, problems, len(cases))
    now = time.localtime()
    for m in lines:
        date = tuple(int(x) for x in m.group(3, 1, 2))
        if abs(time.mktime(time.strptime(" ".join(x.decode() for x in m.group(1, 2, 3, 4, 5, 6)),
                                         "%m %d %Y %H %M %S")) - time.mktime(now)) > 300:
            problems.append(f"start time {date} {m.group(0)!r}")
        if m.group(10) == b"error-53-at-3" and m.group(7, 8, 12) != (b"-", b"-", b""):
            problems.append(f"a call that never read its drop file names a caller, node or "
                            f"line: {m.group(0)!r}")
        # A failed start says why; no other call has a reason.
        failed = m.group(10).startswith(b"error-")
        if failed != (m.group(11) is not None) or \
                (failed and not m.group(11).startswith(b"drop file MISSING.SYS")):
            problems.append(f"the reason: {m.group(0)!r}")
    short = [m for m in lines if m.group(10) == b"time-limit"]
    if short and short[0].group(7) != b"7":
        problems.append(f"node: {short[0].group(0)!r}")


def watched_with_the_sysop_terminal_stopped(problems):
    """The SysOp's own terminal takes nothing (its pty full): a watcher still
    shows the door, and its F10 still sends the caller back at once."""
    with k.call_folder() as folder:
        with k.Door(folder, "DOOR.CFG", line="pty") as door:
            k.to_main_menu(door)
            door.wait_console("COMMAND")
            k.fill_terminal(door)
            pane = Tmux(folder, f"{k.program()} --watch")
            try:
                pane.wait_for("the watched menu", lambda: "COMMAND" in pane.text())
                watch = k.Stopwatch(door)
                pane.keys("F10")
                k.ended_promptly(door, watch, F10_PROMPT, problems, after="F10 from the watcher")
                if not door.line.contains("Sysop has requested that you return"):
                    problems.append("F10 from the watcher did not send the caller back")
                pane.wait_for("the watcher's end", lambda: "exit=0" in pane.text())
            finally:
                pane.close()
                door.console.resume()


def doors_ending_at_once(problems):
    with k.call_folder() as folder:
        sixteen_doors(folder, problems)


def sixteen_doors(folder, problems):
    doors = []
    try:
        for n in range(1, 17):
            # Long names make long lines: a torn one would show.
            folder.write(f"D{n}.SYS", k.door_sys(node=n, name=f"CALLER {n:02d} " + "X" * 60))
            folder.write(f"D{n}.CFG", k.door_cfg(drop=f"D{n}.SYS"))
            doors.append(stdio_door(folder, f"D{n}.CFG"))
        for door in doors:
            wait_title(door, timeout=30)
        for door in doors:
            door.proc.send_signal(signal.SIGTERM)
        for door in doors:
            door.wait_exit(30)
    finally:
        for door in doors:
            door.close()
    lines = log_lines(folder, problems, 16)
    nodes = sorted(int(m.group(7)) for m in lines)
    names = {m.group(12) for m in lines}
    if nodes != list(range(1, 17)) or len(names) != 16:
        problems.append(f"nodes {nodes}, {len(names)} callers")


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        sys.exit("tmux is missing: install it (scripts/install-deps test)")
    sys.exit(k.run_checks([watch_stdio_call, another_users_door_on_the_sysops_terminal,
                           last_screen_after_startup_failure,
                           last_screen_after_goodbye, small_terminal,
                           call_log_after_each_way_out, doors_ending_at_once,
                           watched_with_the_sysop_terminal_stopped]))
