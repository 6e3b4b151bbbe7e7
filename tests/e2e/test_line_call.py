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
import termios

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


def fast_caller_opens_at_its_speed(problems):
    """A 115200 caller with line 5 NO: the line, at the 38400 a new pty
    starts at, is set to 115200; the status bar shows no speed."""
    with k.call_folder() as folder:
        folder.modem_config(speed=115200)
        with k.Door(folder, "DOOR.CFG", line="pty") as door:
            door.wait_line(b"continue...")
            modes = termios.tcgetattr(door.line_slave)
            if (modes[4], modes[5]) != (termios.B115200, termios.B115200):
                problems.append(f"line speeds {modes[4]}, {modes[5]}, not B115200")
            door.wait_console("Timeleft:")
            bar = door.console.screen().text(24) + door.console.screen().text(25)
            if "115200" in bar:
                problems.append(f"the status bar shows the speed: {bar!r}")
            door.send(b"\r\rQ\r")
            if door.wait_exit() != 0:
                problems.append("the door did not end with 0")


if __name__ == "__main__":
    sys.exit(k.run_checks([modem_call_mirrored, fast_caller_opens_at_its_speed]))
