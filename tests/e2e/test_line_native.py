#!/usr/bin/env python3
"""The same whole call with the caller where boards put native doors: on the
door's own standard input and output (KYPRAN_COM1=stdio, a pseudo-terminal,
no SysOp terminal: nothing of the local screen may reach the caller), and on
a socket passed down as descriptor 3 (KYPRAN_COM1=fd:3, with the SysOp's
terminal mirroring the caller's). Exit code 0 and the listing stored each time.

Usage: test_line_native.py PATH_TO_KYPRAN
"""
import os
import select
import socket
import sys
import time

import kypranlib as k


def whole_call(line):
    def check(problems):
        with k.call_folder() as folder:
            console = None if line == "stdio" else "pty"
            with k.Door(folder, "DOOR.CFG", console=console, line=line) as door:
                for step in k.CALL:
                    k.show(door, step)
                code = k.quit_call(door, problems)
                if code != 0:
                    problems.append(f"exit code {code}")
                # Curses output (the alternate screen, the status bar) on the caller's line.
                for text in (b"\x1b[?1049", b"[F10]=BBS", b"Timeleft:"):
                    if text in door.line.bytes():
                        problems.append(f"the caller was sent {text!r}")
                if door.errors():
                    problems.append(f"standard error: {door.errors()[:300]!r}")
            k.check_stored_call(folder, problems)
    return k.named(f"whole_call_on_{line}", check)


def read_until(sock, got, done, timeout=k.WAIT):
    """Reads the socket into got until done(got) or its end; False on a timeout."""
    end = time.monotonic() + timeout
    while not done(got):
        left = end - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            return False
        chunk = sock.recv(65536)
        if not chunk:
            return True
        got += chunk
    return True


def one_socket_on_0_to_2(problems):
    """Descriptors 0, 1 and 2 one socket (KYPRAN_COM1=stdio), as some boards
    start native doors: a start-up failure sends the caller nothing, and a
    run-time error only the handler's lines; never the log line or a plain line."""
    for name, broken_start in (("start-up failure", True), ("run-time error", False)):
        with k.Folder() as folder:
            folder.write("BBS.DAT", k.records(2))
            folder.modem_config(ansi_bulletin="SCR", plain_bulletin="BULL1.BBS")
            os.mkdir(folder.join("SCR"))  # 75 at 9 once a listing is stored
            if broken_start:
                os.remove(folder.join("DOOR.SYS"))
            ours, theirs = socket.socketpair()
            door = k.start_door(folder, ("DOOR.CFG",), k.door_env(KYPRAN_COM1="stdio"),
                                stdin=theirs, stdout=theirs, stderr=theirs)
            theirs.close()
            got = bytearray()
            try:
                if not broken_start:
                    if not read_until(ours, got, lambda g: b"continue..." in g):
                        problems.append(f"{name}: no title: {bytes(got[-200:])!r}")
                    ours.sendall(k.add_call_keys())
                if not read_until(ours, got, lambda g: False, timeout=30):
                    problems.append(f"{name}: the door did not end")
                status = door.wait(10)
            finally:
                if door.poll() is None:
                    door.kill()
                    door.wait()
                ours.close()
            log = folder.read("DPERR.LOG") or b""
            want = b"KYPRAN ERROR 53 at line 3" if broken_start else b"KYPRAN ERROR 75 at line 9"
            if status != 0 or not log.startswith(want):
                problems.append(f"{name}: exit {status}, DPERR.LOG {log!r}")
            for text in (b"KYPRAN ERROR", b"kypran:", b"could not start"):
                if text in got:
                    at = got.find(text)
                    problems.append(f"{name}: the caller was sent {bytes(got[at - 40:at + 80])!r}")
            if broken_start and got:
                problems.append(f"{name}: the caller was sent {bytes(got[:200])!r}")
            if not broken_start and b"Error  75 in line  9" not in got:
                problems.append(f"{name}: the handler's lines did not reach the caller")


if __name__ == "__main__":
    sys.exit(k.run_checks([whole_call("stdio"), whole_call("fd"), one_socket_on_0_to_2]))
