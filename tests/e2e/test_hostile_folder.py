#!/usr/bin/env python3
"""What whoever can write the door's folder (or the board's drop file) may
set up there, against the built door: a FIFO at CALLS.LOG or DPERR.LOG must
neither hang the door nor be written to; a link at KYPRAN.LCK is never
written through; a DOOR32.SYS handle or KYPRAN_COM1=fd:N the board never
passed is error 52 at line 7, never one of the door's own descriptors; the
caller's name reaches CALLS.LOG with its control bytes escaped.

Usage: test_hostile_folder.py PATH_TO_KYPRAN
"""
import os
import stat
import sys

import kypranlib as k

VICTIM = b"not the door's file\n"


def local_add_call(folder, problems):
    """A LOCAL call that adds a listing; the SysOp's flat last screen and
    what the door wrote on standard error."""
    with k.Door(folder) as door:
        door.wait_console("continue")
        door.type(k.add_call_keys())
        status = door.wait_exit(30)
        flat = door.console.last_screen().flat()
        errors = door.errors().decode("cp437")
    if status != 0:
        problems.append(f"exit status {status}")
    return flat, errors


def fifo_call_log():
    def check(problems):
        for reader in (False, True):
            with k.Folder() as folder:
                folder.write("BBS.DAT", k.records(2))
                os.mkfifo(folder.join("CALLS.LOG"))
                held = None
                if reader:
                    held = os.open(folder.join("CALLS.LOG"), os.O_RDONLY | os.O_NONBLOCK)
                try:
                    flat, _ = local_add_call(folder, problems)
                    if held is not None:
                        try:
                            sent = os.read(held, 4096)
                        except BlockingIOError:
                            sent = b""
                        if sent:
                            problems.append(f"the FIFO's reader got {sent!r}")
                finally:
                    if held is not None:
                        os.close(held)
                want = "CALLS.LOG could not be written (error 75)"
                if want not in flat:
                    problems.append(f"reader={reader}: the SysOp's screen lacks {want!r}")
                if not stat.S_ISFIFO(os.lstat(folder.join("CALLS.LOG")).st_mode):
                    problems.append("CALLS.LOG is no longer the FIFO")
                why = k.database_problem(folder.read("BBS.DAT"), k.records(2), k.stored_prefix())
                if why:
                    problems.append(why)
    return k.named("CALLS.LOG is a FIFO: the call ends and says so", check)


def fifo_error_log():
    def check(problems):
        with k.Folder() as folder:
            folder.write("BBS.DAT", k.records(2))
            os.mkdir(folder.join("BULL#1.SCR"))
            os.mkfifo(folder.join("DPERR.LOG"))
            flat, _ = local_add_call(folder, problems)
            want = "DPERR.LOG could not be written (error 75): KYPRAN ERROR 75 at line 9"
            if want not in flat:
                problems.append(f"the SysOp's screen lacks {want!r}")
            if not stat.S_ISFIFO(os.lstat(folder.join("DPERR.LOG")).st_mode):
                problems.append("DPERR.LOG is no longer the FIFO")
    return k.named("DPERR.LOG is a FIFO: the failure still ends the call", check)


def lock_file_links():
    """KYPRAN.LCK a link to a file of someone else's, a dangling link, or a
    second name of such a file: left alone, the bulletins still made."""
    def check(problems):
        for kind in ("symbolic link", "dangling link", "hard link"):
            with k.Folder() as folder:
                folder.write("BBS.DAT", k.records(2))
                os.mkdir(folder.join("elsewhere"))
                victim = folder.join("elsewhere/victim")
                if kind != "dangling link":
                    folder.write("elsewhere/victim", VICTIM)
                if kind == "hard link":
                    os.link(victim, folder.join("KYPRAN.LCK"))
                else:
                    os.symlink(victim, folder.join("KYPRAN.LCK"))
                _, errors = local_add_call(folder, problems)
                if kind == "dangling link":
                    if os.path.lexists(victim):
                        problems.append(f"{kind}: its target was made")
                elif folder.read("elsewhere/victim") != VICTIM:
                    problems.append(f"{kind}: its target was written")
                told = [line for line in errors.splitlines() if "KYPRAN.LCK" in line]
                if len(told) != 2 or any("out of turn" not in line for line in told):
                    problems.append(f"{kind}: standard error is {errors!r}")
                for name, ansi in (("BULL#1.BBS", False), ("BULL#1.SCR", True)):
                    why = k.bulletin_problem(folder.read(name), 3, ansi=ansi)
                    if why:
                        problems.append(f"{kind}: {name}: {why}")
                if folder.read("DPERR.LOG") is not None:
                    problems.append(f"{kind}: DPERR.LOG: {folder.read('DPERR.LOG')!r}")
                if folder.strays():
                    problems.append(f"{kind}: left behind: {folder.strays()}")
    return k.named("KYPRAN.LCK is a link: never written through", check)


def handles_never_passed():
    """Nothing passed as descriptor 3 or 4: error 52 at line 7, whatever the
    door itself has opened by then."""
    def check(problems):
        cases = [("DOOR32.SYS", handle, None) for handle in ("3", "4")]
        cases += [("DOOR.SYS", None, f"fd:{fd}") for fd in (3, 4)]
        for drop, handle, com1 in cases:
            what = f"{drop} handle {handle}" if handle else f"KYPRAN_COM1={com1}"
            with k.Folder() as folder:
                folder.write("DOOR.CFG", k.door_cfg(drop=drop))
                if handle:
                    lines = ["2", handle, "38400", "Test Board", "17", "Pat Caller", "pat", "30",
                             "45", "1", "2"]
                    folder.write(drop, "".join(line + "\r\n" for line in lines).encode())
                else:
                    folder.write(drop, k.door_sys())
                env = {"KYPRAN_COM1": com1} if com1 else None
                with k.Door(folder, "DOOR.CFG", console="pipe", env=env) as door:
                    status = door.wait_exit(10)
                if status != 0:
                    problems.append(f"{what}: exit status {status}")
                entries = k.log_entries(folder.read("DPERR.LOG"))
                if entries != [(52, 7)]:
                    problems.append(f"{what}: DPERR.LOG holds {entries}, want error 52 at line 7")
    return k.named("a handle the board never passed", check)


def controls_in_the_callers_name():
    def check(problems):
        with k.call_folder() as folder:
            # In code page 437 e acute and the cent sign are 0x82 and 0x9B, C1
            # to a terminal of eight-bit controls (0x9B is CSI); a acute, 0xA0,
            # is none.
            name = "Pat\x1b]0;owned\x07\x1b[2K\rforged\x7f \u00e9\u00a2 \u00e1"
            folder.write("DOOR.SYS", k.door_sys(name=name))
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                door.wait_line(b"continue...")
                door.hang_up()
                door.wait_exit()
            log = folder.read("CALLS.LOG") or b""
            want = b" caller=Pat\\x1B]0;owned\\x07\\x1B[2K\\x0Dforged\\x7F \\x82\\x9B \xa0\r\n"
            if not log.endswith(want) or log.count(b"\n") != 1:
                problems.append(f"CALLS.LOG is {log!r}, want one line ending {want!r}")
    return k.named("control bytes of the caller's name are escaped in CALLS.LOG", check)


if __name__ == "__main__":
    sys.exit(k.run_checks([fifo_call_log(), fifo_error_log(), lock_file_links(),
                           handles_never_passed(), controls_in_the_callers_name()]))
