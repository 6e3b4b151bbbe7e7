#!/usr/bin/env python3
"""A whole modem call on a pseudo-terminal line (drop file "COM1:",
KYPRAN_COM1 naming the pty's slave), driven by the caller's keys from the
title to the goodbye screen, with the SysOp's terminal on a second pty.
At every screen the caller's terminal shows the SysOp's rows 1-21 two rows
lower, glyph for glyph and colour for colour, with the cursor in the same
place; the status bar stays on the SysOp's screen. Afterwards BBS.DAT holds
the new listing, both bulletins are written and the door has ended with 0.

Usage: test_line_call.py PATH_TO_KYPRAN
"""
import sys

import doorlib as d


def modem_call_mirrored(kypran, folder, problems):
    with d.Door(kypran, folder, "pty") as door:
        for step in d.CALL:
            d.show(door, step)
            bar = door.sysop.now()
            if "[F10]=BBS" not in bar.text(25) or "Timeleft:" not in bar.text(24):
                door.fail(f"no status bar on the SysOp's screen at the {step[1]}")
        code = d.quit_call(door, problems)
        if code != 0:
            problems.append(f"exit code {code}")
        for text in (b"[F10]=BBS", b"Timeleft:"):
            if text in door.caller.raw:
                problems.append(f"the caller was sent the status bar's {text!r}")
        if door.errors():
            problems.append(f"standard error: {door.errors()[:300]!r}")
    d.check_stored_call(folder, problems)


if __name__ == "__main__":
    sys.exit(d.run_checks([modem_call_mirrored]))
