#!/usr/bin/env python3
"""The same whole call with the caller where boards put native doors: on the
door's own standard input and output (KYPRAN_COM1=stdio, a pseudo-terminal,
no SysOp terminal: nothing of the local screen may reach the caller), and on
a socket passed down as descriptor 3 (KYPRAN_COM1=fd:3, with the SysOp's
terminal mirroring the caller's). Exit code 0 and the listing stored each time.

Usage: test_line_native.py PATH_TO_KYPRAN
"""
import sys

import doorlib as d


def whole_call(line):
    def check(kypran, folder, problems):
        with d.Door(kypran, folder, line) as door:
            for step in d.CALL:
                d.show(door, step)
            code = d.quit_call(door, problems)
            if code != 0:
                problems.append(f"exit code {code}")
            # Curses output (the alternate screen, the status bar) on the caller's line.
            for text in (b"\x1b[?1049", b"[F10]=BBS", b"Timeleft:"):
                if text in door.caller.raw:
                    problems.append(f"the caller was sent {text!r}")
            if door.errors():
                problems.append(f"standard error: {door.errors()[:300]!r}")
        d.check_stored_call(folder, problems)
    check.__name__ = f"whole_call_on_{line}"
    return check


if __name__ == "__main__":
    sys.exit(d.run_checks([whole_call("stdio"), whole_call("fd")]))
