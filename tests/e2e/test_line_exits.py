#!/usr/bin/env python3
"""The ways a modem call on a pseudo-terminal line ends early: F10 on the
SysOp's terminal sends the caller back with the SysOp's farewell, shown on
both screens alike; the caller hanging up (the line's master closed) ends the
door through the carrier-lost exit within two seconds, with the message on
the SysOp's screen only. Each at the menu and inside the add dialogue; exit
code 0 every time, and BBS.DAT, the bulletins and DPERR.LOG untouched. A
caller who hangs up right after the confirming Y, with a big BBS.DAT whose
bulletins take a while, still leaves the listing stored and both bulletins
rewritten whole with it, no ".new" file and no DPERR.LOG.

Usage: test_line_exits.py PATH_TO_KYPRAN
"""
import os
import sys

import kypranlib as k

HANG_UP_LIMIT = 2.0  # seconds of the door's own time: boards kill a door soon after a hang-up
BIG = 100000  # records: each bulletin's dots take the door a while
BULLETINS_WRITTEN = 120.0  # seconds for both, generous for a loaded machine

TO_MENU = k.CALL[:3]
# Two questions answered, the third waiting.
TO_DIALOGUE = k.CALL[:5] + [(b"new board\rboulder\r", "add dialogue",
                             ["WHAT CITY IS THE BBS IN?  boulder", "WHAT STATE?"], [])]


def sysop_f10(door, problems):
    door.type(k.F10)
    code = door.wait_exit()
    caller = door.line.screen()
    for text in ("Sysop has requested that you return to " + k.BBS_NAME,
                 "\u00ab Closing Door and Returning you to your BBS -- Please Wait \u00bb"):
        if not caller.contains(text):
            problems.append(f"the caller's screen lacks {text!r}")
    problems += k.mirror_problems(k.last_sysop_screen(door), caller, compare_cursor=False)
    return code


def caller_hangs_up(door, problems):
    watch = k.Stopwatch(door)
    door.hang_up()
    code = door.wait_exit()
    took = watch.to_end()
    if took > HANG_UP_LIMIT:
        problems.append(f"the door ended {took:.1f}s after the hang-up")
    last = k.last_sysop_screen(door)
    if not last.contains("Carrier Dropped - Returning to " + k.BBS_NAME):
        problems.append("the SysOp's screen lacks the carrier-lost message:\n" + last.dump())
    return code


def ended_early(steps, end):
    def check(problems):
        with k.call_folder() as folder:
            before = folder.read("BBS.DAT")
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                for step in steps:
                    k.show(door, step, mirror=False)
                code = end(door, problems)
                if code != 0:
                    problems.append(f"exit code {code}")
                if door.errors():
                    problems.append(f"standard error: {door.errors()[:300]!r}")
            if folder.read("BBS.DAT") != before:
                problems.append(f"BBS.DAT changed: {folder.read('BBS.DAT')!r}")
            for name in ("BULL1.BBS", "BULL1.SCR", "DPERR.LOG"):
                if folder.read(name) is not None:
                    problems.append(f"{name} written")
    where = "menu" if steps is TO_MENU else "add_dialogue"
    return k.named(f"{end.__name__}_at_{where}", check)


def hang_up_after_the_confirming_y(problems):
    with k.Folder() as folder:
        folder.modem_config()
        before = k.records(BIG)
        folder.write("BBS.DAT", before)
        with k.Door(folder, "DOOR.CFG", line="pty") as door:
            for step in k.CALL[:7]:  # up to the confirmation
                k.show(door, step, mirror=False)
            door.send(b"Y\r")
            door.wait_for("the listing stored",
                          lambda: os.path.getsize(folder.join("BBS.DAT")) > len(before))
            if folder.read("BULL1.SCR") is not None:
                door.fail("both bulletins were written before the caller could hang up")
            door.hang_up()
            code = door.wait_exit(BULLETINS_WRITTEN)
            if code != 0:
                problems.append(f"exit code {code}")
            last = k.last_sysop_screen(door)
            if not last.contains("Carrier Dropped - Returning to " + k.BBS_NAME):
                problems.append("the SysOp's screen lacks the carrier-lost message:\n" +
                                last.dump())
        why = k.database_problem(folder.read("BBS.DAT"), before, k.stored_prefix())
        if why:
            problems.append(why)
        for name in ("BULL1.BBS", "BULL1.SCR"):
            data = folder.read(name)
            why = k.bulletin_problem(data, BIG + 1, ansi=name.endswith(".SCR"))
            if why is None and b"NEW BOARD" not in data.split(b"\r\n")[-6]:
                why = "the stored listing is not its last record"
            if why:
                problems.append(f"{name} is not a whole new bulletin: {why}")
        if folder.strays():
            problems.append(f"left behind: {folder.strays()}")
        if folder.read("DPERR.LOG") is not None:
            problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")


if __name__ == "__main__":
    sys.exit(k.run_checks([ended_early(steps, end)
                           for end in (sysop_f10, caller_hangs_up)
                           for steps in (TO_MENU, TO_DIALOGUE)] +
                          [hang_up_after_the_confirming_y]))
