#!/usr/bin/env python3
"""A caller who stops reading never hangs the built door: in the middle of the
Nonstop view, with its writes to the line backed up, F10 on the SysOp's
terminal ends the call within a second, SIGTERM ends it as a lost carrier, and
the SysOp's terminal closing ends it too. And a line handed over on standard
input and output (one open file on descriptors 0 and 1: a pseudo-terminal or
a socket) gets its descriptor flags and terminal modes back on the way out.

Usage: test_line_stall.py PATH_TO_KYPRAN
"""
import fcntl
import os
import signal
import socket
import subprocess
import sys
import termios
import time

import doorlib
import hardening_lib as h

PROMPT = 1.0  # seconds within which the door must have acted
VIEW_RECORDS = 20000  # far more than a pty holds, so the view's writes back up


def stalled_view(kypran, folder):
    """A modem call in its Nonstop view whose caller has stopped reading."""
    folder.write("BBS.DAT", h.records(VIEW_RECORDS))
    folder.modem_config(screen_length="0")
    door = h.Door(kypran, folder.path, args=("DOOR.CFG",), line="pty")
    try:
        h.to_main_menu(door)
        door.send(b"V\r")
        door.wait_line(b"BOARD 000001")
        door.line.pause()
        # Long enough for the pty to fill and the door's write to find no room.
        time.sleep(0.5)
        if not door.running():
            raise h.Failure("the door ended before the caller stopped reading")
        if b"BOARD %06d" % VIEW_RECORDS in door.line.bytes():
            raise h.Failure("the view ended before the caller stopped reading")
    except BaseException:
        door.close()
        raise
    return door


def ended(door, since, problems, last_screen):
    code = door.wait_exit(5)
    took = time.monotonic() - since
    if code != 0:
        problems.append(f"exit status {code}")
    if took > PROMPT:
        problems.append(f"ended {took:.2f}s after it was asked to")
    if door.console_fd is not None and last_screen not in door.screen().dump():
        problems.append(f"the last screen lacks {last_screen!r}:\n" + door.screen().dump())


def sysop_key(kypran):
    def check(problems):
        with h.Folder() as folder, stalled_view(kypran, folder) as door:
            pressed = time.monotonic()
            door.type(doorlib.F10)
            ended(door, pressed, problems, "Sysop has requested that you return to")
    return h.named("F10 while the caller has stopped reading", check)


def stop_signal(kypran):
    def check(problems):
        with h.Folder() as folder, stalled_view(kypran, folder) as door:
            sent = time.monotonic()
            door.signal(signal.SIGTERM)
            ended(door, sent, problems, "Carrier Dropped - Returning to")
    return h.named("SIGTERM while the caller has stopped reading", check)


def terminal_closes(kypran):
    def check(problems):
        with h.Folder() as folder, stalled_view(kypran, folder) as door:
            closed = time.monotonic()
            door.close_console()
            ended(door, closed, problems, "")
    return h.named("the SysOp's terminal closes while the caller has stopped reading", check)


def line_handed_back(kypran, kind):
    """The door's standard input and output are one open file; a whole short
    call (title, credits, menu, Quit) and a SIGTERM at the menu each leave its
    flags and modes as the board had them."""
    def run_once(how, problems):
        with h.Folder() as folder:
            folder.write("BBS.DAT", h.records(3))
            folder.modem_config()
            if kind == "pty":
                mine, theirs = h.open_pty()
                termios_before = termios.tcgetattr(theirs)
            else:
                a, b = socket.socketpair()
                mine, theirs = a.detach(), b.detach()
                termios_before = None
            flags_before = fcntl.fcntl(theirs, fcntl.F_GETFL)
            env = dict(os.environ, KYPRAN_COM1="stdio")
            env.pop("KYPRAN_COM2", None)
            proc = subprocess.Popen([kypran, "DOOR.CFG"], cwd=folder.path, env=env,
                                    stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
            line = h.Collector(mine)
            try:
                def wait_for(data, start=0):
                    h.bounded_wait(f"{data!r} on the line",
                                   lambda: data in line.bytes()[start:])
                wait_for(b"continue...")
                mark = len(line.bytes())
                os.write(mine, b"\r")
                wait_for(b"continue...", mark)
                os.write(mine, b"\r")
                wait_for(b"COMMAND")
                if how == "quit":
                    os.write(mine, b"Q\r")
                else:
                    time.sleep(0.2)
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
    return h.named(f"standard input and output on one {kind} handed back unchanged", check)


def main():
    kypran = os.path.abspath(sys.argv[1])
    return h.run_checks([sysop_key(kypran), stop_signal(kypran), terminal_closes(kypran),
                         line_handed_back(kypran, "pty"), line_handed_back(kypran, "socket")])


if __name__ == "__main__":
    sys.exit(main())
