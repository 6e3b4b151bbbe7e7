#!/usr/bin/env python3
"""SIGTERM, SIGINT and SIGHUP reach the built door at a prompt, in the middle
of the listing view while its writes to the caller are blocked, while a
bulletin is being written (held there by a caller who has stopped reading
its progress dots), and while the SysOp's terminal takes nothing (Ctrl-S
typed on it, or its reader stopped) as the call goes on. Each time the door
ends as for a lost carrier with status 0, promptly (once a stored listing's
bulletins are written); the SysOp's terminal has its modes back and has
left the alternate screen; BBS.DAT holds every listing stored before and no
torn record; no ".new" file is left. A listing stored before the signal is
in both bulletins, written whole after the signal without a byte more to
the caller. A crash signal to a door whose caller is on its standard input
and output (a pty) leaves that pty with its modes as before.

Usage: test_signals.py PATH_TO_KYPRAN
"""
import os
import resource
import signal
import sys
import termios

import kypranlib as k

PROMPT = 1.0  # seconds of the door's own time within which a signalled door has ended
# Seconds for a signalled door to write two bulletins of BULLETIN_RECORDS
# (well under two on an idle machine with the sanitizers), and of its own
# time to end once they are written.
BULLETINS_WRITTEN = 120.0
ENDED_AFTER_BULLETINS = 5.0
BULLETIN_RECORDS = 300000  # dots: many times what a pty holds (20 KiB or so)
OLD_PLAIN = b"OLD PLAIN BULLETIN\r\n"
OLD_ANSI = b"\x1b[2JOLD ANSI BULLETIN\r\n"


def ended_as_lost_carrier(door, sig, problems, first=None, limit=PROMPT, after="the signal"):
    """Signals the door, which must end as for a lost carrier within limit
    seconds of its own time after the signal, or after first() when given:
    a wait for what the door must do before it ends."""
    watch = k.Stopwatch(door)
    door.signal(sig)
    if first is not None:
        first()
        watch = k.Stopwatch(door)
    k.ended_promptly(door, watch, limit, problems, after=after)
    why = door.console_restored()
    if why:
        problems.append(why)
    last = door.console.last_screen()
    if not last.contains("Carrier Dropped - Returning to"):
        problems.append("the last screen is not the lost-carrier one:\n" + last.dump())
    if door.errors():
        problems.append(f"standard error: {door.errors()[:300]!r}")


def common_file_checks(folder, before, added, problems):
    why = k.database_problem(folder.read("BBS.DAT"), before, added)
    if why:
        problems.append(why)
    if folder.strays():
        problems.append(f"left behind: {folder.strays()}")
    if folder.read("DPERR.LOG") is not None:
        problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")


def local_door_at_menu(folder):
    """A LOCAL door in folder, through the title and credits to the menu."""
    door = k.Door(folder)
    try:
        door.wait_console("continue")
        door.type(b"\r\r")
        door.wait_console("COMMAND")
    except BaseException:
        door.close()
        raise
    return door


def at_prompt(sig_name, sig):
    """A LOCAL call halfway through the add dialogue: nothing is stored."""
    def check(problems):
        with k.Folder() as folder:
            before = k.records(3)
            folder.write("BBS.DAT", before)
            with local_door_at_menu(folder) as door:
                door.type(b"A\rY\r")
                door.wait_console("WHAT IS THE NAME OF THE BBS?")
                door.type(b"HALF DONE\rCITY\r")
                door.wait_console("CITY")
                door.settle()
                ended_as_lost_carrier(door, sig, problems)
            common_file_checks(folder, before, b"", problems)
    return k.named(f"{sig_name} at a prompt", check)


def terminal_gone():
    """The SysOp's terminal closes under a LOCAL call at a prompt, with no
    signal: the door ends as for a lost carrier instead of spinning on it."""
    def check(problems):
        with k.Folder() as folder:
            before = k.records(3)
            folder.write("BBS.DAT", before)
            with local_door_at_menu(folder) as door:
                door.settle()
                watch = k.Stopwatch(door)
                door.close_console()
                code = door.wait_exit()
                took = watch.to_end()
                if code != 0:
                    problems.append(f"exit status {code}")
                if took > 2 * PROMPT:
                    problems.append(f"ended {took:.2f}s after the terminal closed")
            common_file_checks(folder, before, b"", problems)
    return k.named("the SysOp's terminal closes without a signal", check)


def in_view(sig_name, sig):
    """A modem call's Nonstop view whose caller stops reading, so the door's
    writes of the rows back up."""
    def check(problems):
        with k.Folder() as folder:
            with k.stalled_view(folder) as door:
                ended_as_lost_carrier(door, sig, problems)
                door.line.resume()
            common_file_checks(folder, k.records(k.STALL_RECORDS), b"", problems)
    return k.named(f"{sig_name} in the view", check)


def in_bulletin(sig_name, sig):
    """A modem call stores a listing into a big BBS.DAT while its caller has
    stopped reading. The first bulletin's progress dots, a byte a record, are
    far more than the line holds, so the door's write of them waits for room
    with that bulletin's ".new" file open until the signal comes. The door
    then writes both bulletins whole, sending the caller nothing more, and
    ends once the second is moved in."""
    def check(problems):
        with k.Folder() as folder:
            folder.modem_config()
            before = k.records(BULLETIN_RECORDS)
            folder.write("BBS.DAT", before)
            olds = {"BULL1.BBS": OLD_PLAIN, "BULL1.SCR": OLD_ANSI}
            for name, old in olds.items():
                folder.write(name, old)
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                for step in k.CALL[:7]:  # up to the confirmation
                    k.show(door, step, mirror=False)
                door.line.pause()
                door.send(b"Y\r")
                door.wait_for("a .new bulletin", folder.strays)
                old_ansi = os.stat(folder.join("BULL1.SCR")).st_ino

                def ansi_moved_in():
                    door.wait_for("the ANSI bulletin moved in",
                                  lambda: os.stat(folder.join("BULL1.SCR")).st_ino != old_ansi,
                                  BULLETINS_WRITTEN)
                ended_as_lost_carrier(door, sig, problems, first=ansi_moved_in,
                                      limit=ENDED_AFTER_BULLETINS,
                                      after="the ANSI bulletin was moved in")
                door.line.resume()
                door.line.closed.wait(5)
                if b"BULLETINS MADE" in door.line.bytes():
                    problems.append("the caller was sent the closing lines after the signal")
            common_file_checks(folder, before, k.stored_prefix(), problems)
            for name in olds:
                why = k.bulletin_problem(folder.read(name), BULLETIN_RECORDS + 1,
                                         ansi=name.endswith(".SCR"))
                if why is None and b"NEW BOARD" not in folder.read(name).split(b"\r\n")[-6]:
                    why = "the stored listing is not its last record"
                if why:
                    problems.append(f"{name} is not a whole new bulletin: {why}")
    return k.named(f"{sig_name} while a bulletin is written", check)


def stopped_sysop_terminal(way, sig_name, sig):
    """A modem call whose SysOp's terminal takes nothing (its Ctrl-S typed,
    or its reader stopped with the pty full): the caller is still served
    through two views, and the signal ends the door as a lost carrier."""
    def check(problems):
        with k.call_folder() as folder:
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                k.to_main_menu(door)
                door.wait_console("COMMAND")
                if way == "Ctrl-S":
                    door.type(b"\x13")
                else:
                    k.fill_terminal(door)
                # Each screen is a frame or more for the SysOp's terminal.
                for keys, shown in ((b"V\r", b"continue..."), (b"\r", b"COMMAND"),
                                    (b"V\r", b"continue...")):
                    mark = len(door.line.bytes())
                    door.send(keys)
                    door.wait_line(shown, start=mark)
                if way == "Ctrl-S":
                    ended_as_lost_carrier(door, sig, problems)
                    return
                watch = k.Stopwatch(door)
                door.signal(sig)
                k.ended_promptly(door, watch, PROMPT, problems, after="the signal")
                door.console.resume()
                why = door.console_restored()
                if why:
                    problems.append(why)
    return k.named(f"{sig_name} with the SysOp's terminal stopped by {way}", check)


def crash_on_stdio_line(sig_name, sig):
    def check(problems):
        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        with k.call_folder() as folder:
            with k.Door(folder, "DOOR.CFG", console=None, line="stdio",
                        preexec_fn=no_core) as door:
                k.show(door, k.CALL[0], mirror=False)
                if termios.tcgetattr(door.line_fd) == door.line_modes_before:
                    problems.append("the door did not set the line's modes")
                door.signal(sig)
                door.wait_exit(5)
                modes = termios.tcgetattr(door.line_fd)
                if modes != door.line_modes_before:
                    problems.append(f"line modes {modes} are not the saved "
                                    f"{door.line_modes_before}")
    return k.named(f"{sig_name} with the caller on standard input and output", check)


def main():
    checks = [make(name, sig) for make in (at_prompt, in_view, in_bulletin)
              for name, sig in k.STOP_SIGNALS]
    checks += [stopped_sysop_terminal(way, name, sig)
               for way in ("Ctrl-S", "a full pty") for name, sig in k.STOP_SIGNALS]
    checks.append(terminal_gone())
    checks += [crash_on_stdio_line(name, sig)
               for name, sig in (("SIGSEGV", signal.SIGSEGV), ("SIGABRT", signal.SIGABRT))]
    return k.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
