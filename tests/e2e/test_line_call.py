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

import kypranlib as k


def modem_call_mirrored(problems):
    with k.call_folder() as folder:
        with k.Door(folder, "DOOR.CFG", line="pty") as door:
            for step in k.CALL:
                k.show(door, step)
                bar = door.console.screen()
                if "[F10]=BBS" not in bar.text(25) or "Timeleft:" not in bar.text(24):
                    door.fail(f"no status bar on the SysOp's screen at the {step[1]}")
            code = k.quit_call(door, problems)
            if code != 0:
                problems.append(f"exit code {code}")
            for text in (b"[F10]=BBS", b"Timeleft:"):
                if text in door.line.bytes():
                    problems.append(f"the caller was sent the status bar's {text!r}")
            if door.errors():
                problems.append(f"standard error: {door.errors()[:300]!r}")
        k.check_stored_call(folder, problems)


if __name__ == "__main__":
    sys.exit(k.run_checks([modem_call_mirrored]))
