#!/usr/bin/env python3
"""The same whole call with the caller where boards put native doors: on the
door's own standard input and output (KYPRAN_COM1=stdio, a pseudo-terminal,
no SysOp terminal: nothing of the local screen may reach the caller), and on
a socket passed down as descriptor 3 (KYPRAN_COM1=fd:3, with the SysOp's
terminal mirroring the caller's). Exit code 0 and the listing stored each time.

Usage: test_line_native.py PATH_TO_KYPRAN
"""
import sys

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


if __name__ == "__main__":
    sys.exit(k.run_checks([whole_call("stdio"), whole_call("fd")]))
