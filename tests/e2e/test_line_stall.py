#!/usr/bin/env python3
"""A caller who stops reading never hangs the built door: in the middle of the
Nonstop view, with its writes to the line backed up, F10 on the SysOp's
terminal ends the call within a second, SIGTERM ends it as a lost carrier, and
the SysOp's terminal closing ends it too; F1 there shows its five minutes on
the SysOp's screen at once. And a line handed over on standard
input and output (one open file on descriptors 0 and 1: a pseudo-terminal or
a socket) gets its descriptor flags and terminal modes back on the way out.

Usage: test_line_stall.py PATH_TO_KYPRAN
"""
import fcntl
import os
import re
import signal
import socket
import sys
import termios
import time

import kypranlib as k

PROMPT = 1.0  # seconds of the door's own time within which it has acted


def ended(door, watch, problems, last_screen):
    k.ended_promptly(door, watch, PROMPT, problems)
    if last_screen and not door.console.last_screen().contains(last_screen):
        problems.append(f"the last screen lacks {last_screen!r}:\n" +
                        door.console.last_screen().dump())


# What the SysOp does while the caller has stopped reading, and the last
# screen it must leave ("" where the terminal itself is gone).
ENDINGS = [
    ("F10", lambda door: door.type(k.F10), "Sysop has requested that you return to"),
    ("SIGTERM", lambda door: door.signal(signal.SIGTERM), "Carrier Dropped - Returning to"),
    ("the SysOp's terminal closes", lambda door: door.close_console(), ""),
]


def ending(name, act, last_screen):
    def check(problems):
        with k.Folder() as folder, k.stalled_view(folder) as door:
            watch = k.Stopwatch(door)
            act(door)
            ended(door, watch, problems, last_screen)
    return k.named(f"{name} while the caller has stopped reading", check)


def time_left(door):
    m = re.search(r"Timeleft:\s*(-?\d+)", door.console.screen().text(24))
    return int(m.group(1)) if m else None


def time_key_while_stalled(problems):
    """The wait for room on the line draws the SysOp's screen a frame at a
    time, never a whole wait (up to a second) behind."""
    with k.Folder() as folder, k.stalled_view(folder) as door:
        before = time_left(door)
        watch = k.Stopwatch(door)
        door.type(k.F1)
        while time_left(door) == before and time.monotonic() - watch.start < k.WAIT:
            time.sleep(0.01)
        took = watch.seconds()
        if before is None or time_left(door) != before + 5:
            problems.append(f"F1 moved the time left from {before} to {time_left(door)}")
        elif took > 0.5:
            problems.append(f"F1's five minutes reached the SysOp's screen after {took:.2f}s "
                            f"of the door's own time")


def line_handed_back(kind):
    """The door's standard input and output are one open file; a whole short
    call (title, credits, menu, Quit) and a SIGTERM at the menu each leave its
    flags and modes as the board had them."""
    def run_once(how, problems):
        with k.Folder() as folder:
            folder.write("BBS.DAT", k.records(3))
            folder.modem_config()
            if kind == "pty":
                mine, theirs = os.openpty()
                termios_before = termios.tcgetattr(theirs)
            else:
                a, b = socket.socketpair()
                mine, theirs = a.detach(), b.detach()
                termios_before = None
            flags_before = fcntl.fcntl(theirs, fcntl.F_GETFL)
            proc = k.start_door(folder, ("DOOR.CFG",), k.door_env(KYPRAN_COM1="stdio"),
                                stdin=theirs, stdout=theirs)
            line = k.Side(mine, "cp437")
            try:
                def wait_for(what, done):
                    end = time.monotonic() + k.WAIT
                    while not done():
                        if time.monotonic() > end:
                            raise k.Failure(f"{what} not on the line: {line.bytes()[-300:]!r}")
                        time.sleep(0.02)

                def wait_line(data, start=0):
                    wait_for(repr(data), lambda: data in line.bytes()[start:])
                wait_line(b"continue...")
                mark = len(line.bytes())
                os.write(mine, b"\r")
                wait_line(b"continue...", mark)
                os.write(mine, b"\r")
                wait_line(b"COMMAND")
                if how == "quit":
                    os.write(mine, b"Q\r")
                else:
                    # The menu is whole and the door waits for its answer.
                    wait_for("the menu's wait", lambda: k.asleep(proc.pid) and line.drained())
                    proc.send_signal(signal.SIGTERM)
                code = proc.wait(5)
                if code != 0:
                    problems.append(f"{how}: exit status {code}")
                flags_after = fcntl.fcntl(theirs, fcntl.F_GETFL)
                if flags_after != flags_before:
                    problems.append(f"{how}: flags {flags_before:o} became {flags_after:o}")
                if termios_before is not None and termios.tcgetattr(theirs) != termios_before:
                    problems.append(f"{how}: terminal modes not as they were")
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                line.stop()
                os.close(theirs)
                os.close(mine)

    def check(problems):
        for how in ("quit", "SIGTERM"):
            run_once(how, problems)
    return k.named(f"standard input and output on one {kind} handed back unchanged", check)


def main():
    k.program()
    return k.run_checks([ending(*e) for e in ENDINGS] +
                        [k.named("F1 while the caller has stopped reading",
                                 time_key_while_stalled),
                         line_handed_back("pty"), line_handed_back("socket")])


if __name__ == "__main__":
    sys.exit(main())
