#!/usr/bin/env python3
"""Real file faults under the built door, as root would meet them (permission
bits stop nobody there): a full tmpfs, a file-size limit, an immutable
BBS.DAT or bulletin, a bulletin path that is a directory or names BBS.DAT,
and a DPERR.LOG that cannot be written. A LOCAL call adds one listing; each fault must end
it with the right code in DPERR.LOG (or, when the log itself fails, a clear
message on the SysOp's screen or on standard error), exit status 0, BBS.DAT
whole with every listing stored before the fault, each bulletin either the
old one or a whole new one, and no ".new" file left.

Usage: test_faults.py PATH_TO_KYPRAN
"""
import os
import pwd
import resource
import signal
import stat
import sys

import kypranlib as k

OLD_PLAIN = b"OLD PLAIN BULLETIN\r\n"
OLD_ANSI = b"\x1b[2JOLD ANSI BULLETIN\r\n"
EARLIER_LOG = b"KYPRAN ERROR 53 at line 3 on 01-02-1992 at 03:04:05\r\n"
LISTING_APP = 9  # the location number of every listing step


class Setup:
    """What a case made: the door's folder (relative), the records already
    there, and how the door is started."""

    def __init__(self, where="", before=b"", preexec_fn=None):
        self.where, self.before, self.preexec_fn = where, before, preexec_fn


def seed(folder, where="", count=3, log=False):
    before = k.records(count)
    folder.write(os.path.join(where, "BBS.DAT"), before)
    folder.write(os.path.join(where, "BULL#1.BBS"), OLD_PLAIN)
    folder.write(os.path.join(where, "BULL#1.SCR"), OLD_ANSI)
    if log:
        folder.write(os.path.join(where, "DPERR.LOG"), EARLIER_LOG)
    return before


def fill(path):
    """Writes to path until the file system is full."""
    block = b"\0" * 4096
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass


def full_tmpfs(count):
    """A small tmpfs filled up after the door's files were put in. 69 records
    end 25 bytes short of a page, so the new record is cut by the full disk."""
    def setup(folder):
        ok, why = folder.mount_tmpfs("fs", "128k")
        if not ok:
            k.skip(f"cannot mount a tmpfs here: {why}")
        before = seed(folder, "fs", count, log=True)
        fill(folder.join("fs/filler"))
        return Setup("fs", before)
    return setup


def size_limit(extra):
    """RLIMIT_FSIZE just past the 3 records, SIGXFSZ at its default (which
    would kill a door that does not ignore it itself)."""
    def setup(folder):
        before = seed(folder)
        limit = len(before) + extra

        def limit_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return Setup("", before, limit_size)
    return setup


def immutable(name):
    def setup(folder):
        before = seed(folder)
        ok, how = folder.make_immutable(name)
        if not ok:
            k.skip(f"cannot make {name} read-only for root: {how}")
        return Setup("", before)
    return setup


def directory(name, log_kind=None):
    """name a directory (with a file in it); DPERR.LOG a directory or a link to
    a device (/dev/full), which is no regular file either."""
    def setup(folder):
        before = seed(folder)
        os.remove(folder.join(name))
        os.mkdir(folder.join(name))
        folder.write(os.path.join(name, "keep"), b"kept")
        if log_kind == "directory":
            os.mkdir(folder.join("DPERR.LOG"))
        elif log_kind == "/dev/full":
            os.symlink("/dev/full", folder.join("DPERR.LOG"))
        return Setup("", before)
    return setup


def linked_to_database(name):
    """name a symbolic link to BBS.DAT: writing it would replace the listings."""
    def setup(folder):
        before = seed(folder)
        os.remove(folder.join(name))
        os.symlink("BBS.DAT", folder.join(name))
        return Setup("", before)
    return setup


# (name, setup, code, listing stored, plain bulletin, ANSI bulletin); a bulletin
# is "old" (untouched), "new" (whole, with the new listing), "dir" (still the
# directory it was) or "link" (still a link to BBS.DAT).
CASES = [
    ("full disk as the record is appended", full_tmpfs(69), 61, False, "old", "old"),
    ("full disk as the first bulletin is written", full_tmpfs(3), 61, True, "old", "old"),
    ("file-size limit cuts the record", size_limit(30), 61, False, "old", "old"),
    ("file-size limit in the first bulletin", size_limit(k.RECORD + 100), 61,
     True, "old", "old"),
    ("immutable BBS.DAT", immutable("BBS.DAT"), 70, False, "old", "old"),
    ("immutable plain bulletin", immutable("BULL#1.BBS"), 70, True, "old", "old"),
    ("ANSI bulletin path is a directory", directory("BULL#1.SCR"), 75, True, "new", "dir"),
    ("ANSI bulletin is a link to BBS.DAT", linked_to_database("BULL#1.SCR"), 75, True,
     "old", "link"),
]


def bulletin_checks(folder, where, expected, before, problems):
    records = len(before) // k.RECORD + 1
    for name, want, old in (("BULL#1.BBS", expected[0], OLD_PLAIN),
                            ("BULL#1.SCR", expected[1], OLD_ANSI)):
        path = os.path.join(where, name)
        data = folder.read(path)
        if want == "old" and data != old:
            problems.append(f"{name} changed: {(data or b'')[:120]!r}")
        elif want == "new":
            why = k.bulletin_problem(data, records, ansi=name.endswith(".SCR"))
            if why or k.stored_prefix()[:25] not in data:
                problems.append(f"{name} is not the whole new bulletin: {why}")
        elif want == "dir" and folder.read(os.path.join(path, "keep")) != b"kept":
            problems.append(f"{name} is no longer the directory it was")
        elif want == "link" and os.readlink(folder.join(path)) != "BBS.DAT":
            problems.append(f"{name} is no longer the link to BBS.DAT")


def fault_case(name, make, code, stored, *bulletins):
    def check(problems):
        with k.Folder() as folder:
            setup = make(folder)
            cwd = folder.join(setup.where)
            with k.Door(cwd, console="pipe", keys=k.add_call_keys(),
                        preexec_fn=setup.preexec_fn) as door:
                status = door.wait_exit(30)
                errors = door.errors()
            if status != 0:
                problems.append(f"exit status {status}")
            if errors:
                problems.append(f"standard error: {errors[:300]!r}")
            log = folder.read(os.path.join(setup.where, "DPERR.LOG"))
            earlier = log is not None and log.startswith(EARLIER_LOG)
            entries = k.log_entries(log[len(EARLIER_LOG):] if earlier else log)
            if entries != [(code, LISTING_APP)]:
                problems.append(f"DPERR.LOG is {log!r}, want one line for {code} at line "
                                f"{LISTING_APP}")
            why = k.database_problem(folder.read(os.path.join(setup.where, "BBS.DAT")),
                                     setup.before, k.stored_prefix() if stored else b"")
            if why:
                problems.append(why)
            bulletin_checks(folder, setup.where, bulletins, setup.before, problems)
            strays = [n for n in os.listdir(cwd) if n.endswith(".new")]
            if strays:
                problems.append(f"left behind: {strays}")
    return k.named(name, check)


def log_unwritable_on_screen(log_kind, log_code):
    """The bulletin fault with DPERR.LOG unwritable: a LOCAL call on a pty
    shows the log line and why it could not be written."""
    def check(problems):
        with k.Folder() as folder:
            directory("BULL#1.SCR", log_kind)(folder)
            with k.Door(folder) as door:
                door.wait_console("continue")
                door.type(k.add_call_keys())
                status = door.wait_exit(30)
                last = door.console.last_screen()
                screen = last.dump()
                # The message may wrap onto the next row.
                flat = last.flat()
                restored = door.console_restored()
            if status != 0:
                problems.append(f"exit status {status}")
            if restored:
                problems.append(restored)
            want = f"DPERR.LOG could not be written (error {log_code}): KYPRAN ERROR 75 at line 9"
            if want not in flat:
                problems.append(f"the SysOp's last screen lacks {want!r}:\n{screen}")
            if folder.strays():
                problems.append(f"left behind: {folder.strays()}")
    return k.named(f"DPERR.LOG is {log_kind}: the SysOp's screen says so", check)


def log_unwritable_on_stderr():
    """With the caller on standard input and output, the failure also goes
    to standard error for the board's log, and the caller is told."""
    def check(problems):
        with k.Folder() as folder:
            before = seed(folder)
            folder.modem_config(ansi_bulletin="BULLDIR", plain_bulletin="BULL#1.BBS")
            os.mkdir(folder.join("BULLDIR"))
            os.mkdir(folder.join("DPERR.LOG"))
            with k.Door(folder, "DOOR.CFG", console=None, line="stdio") as door:
                door.wait_line(b"continue...")
                door.send(k.add_call_keys())
                status = door.wait_exit(30)
                errors = door.errors().decode("cp437")
                caller = door.line.bytes()
            if status != 0:
                problems.append(f"exit status {status}")
            if k.LOG_LINE.match(errors.encode("cp437").replace(b"\n", b"\r\n")) is None or \
                    "KYPRAN ERROR 75 at line 9" not in errors:
                problems.append(f"standard error is {errors!r}")
            for text in (b"Please notify SYSOP: Pgm failure in KYPRAN", b"Error  75 in line  9"):
                if text not in caller:
                    problems.append(f"the caller was not sent {text!r}")
            why = k.database_problem(folder.read("BBS.DAT"), before, k.stored_prefix())
            if why:
                problems.append(why)
            if folder.strays():
                problems.append(f"left behind: {folder.strays()}")
    return k.named("DPERR.LOG is a directory: standard error carries the line", check)


def add_call_on_stdio(folder, plain_bulletin):
    """A caller on standard input and output adds a listing; the listings
    before, the exit status and what the caller was sent."""
    before = seed(folder)
    folder.modem_config(ansi_bulletin="BULL#1.SCR", plain_bulletin=plain_bulletin)
    with k.Door(folder, "DOOR.CFG", console=None, line="stdio") as door:
        door.wait_line(b"continue...")
        door.send(k.add_call_keys())
        status = door.wait_exit(30)
        return before, status, door.line.bytes()


def bulletin_path_is_database():
    """Line 7 of the DoorConfig naming BBS.DAT itself: the call stores the
    listing and then stops with 75, BBS.DAT whole and no bulletin written."""
    def check(problems):
        with k.Folder() as folder:
            before, status, caller = add_call_on_stdio(folder, "BBS.DAT")
            if status != 0:
                problems.append(f"exit status {status}")
            if b"Error  75 in line  9" not in caller:
                problems.append("the caller was not told error 75 at line 9")
            if k.log_entries(folder.read("DPERR.LOG")) != [(75, LISTING_APP)]:
                problems.append(f"DPERR.LOG is {folder.read('DPERR.LOG')!r}")
            why = k.database_problem(folder.read("BBS.DAT"), before, k.stored_prefix())
            if why:
                problems.append(why)
            if folder.read("BULL#1.SCR") != OLD_ANSI:
                problems.append("the ANSI bulletin was rewritten")
            if folder.strays():
                problems.append(f"left behind: {folder.strays()}")
    return k.named("DoorConfig's plain bulletin path is BBS.DAT", check)


def plain_bulletin_switched_off():
    """Line 7 naming /dev/null: the plain bulletin is written to it as it is,
    the ANSI one is rewritten, and nothing fails or is left behind."""
    def check(problems):
        with k.Folder() as folder:
            before, status, _ = add_call_on_stdio(folder, "/dev/null")
            if status != 0 or folder.read("DPERR.LOG") is not None:
                problems.append(f"exit {status}, DPERR.LOG {folder.read('DPERR.LOG')!r}")
            why = k.database_problem(folder.read("BBS.DAT"), before, k.stored_prefix())
            why = why or k.bulletin_problem(folder.read("BULL#1.SCR"), len(before) // k.RECORD
                                            + 1, ansi=True)
            if why:
                problems.append(why)
            if not stat.S_ISCHR(os.stat("/dev/null").st_mode) or folder.strays():
                problems.append(f"/dev/null replaced, or left behind: {folder.strays()}")
    return k.named("a plain bulletin of /dev/null is written to as it is", check)


def bulletins_in_a_closed_folder():
    """Bulletins the door may write in a folder it may not write to (made
    immutable): each is rewritten in place, and nothing is left there."""
    def check(problems):
        with k.Folder() as folder:
            before = seed(folder)
            os.mkdir(folder.join("board"))
            folder.write("board/B.SCR", b"OLD ANSI\r\n")
            folder.write("board/B.BBS", b"OLD PLAIN\r\n")
            folder.modem_config(ansi_bulletin="board/B.SCR", plain_bulletin="board/B.BBS")
            ok, how = folder.make_immutable("board")
            if not ok or how != "chattr +i":  # a read-only mount shuts the files too
                k.skip(how)
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                k.to_main_menu(door)
                door.send(k.add_call_keys(finish=False)[2:])
                door.wait_line(b"DONE")
                door.send(b"\rQ\r")
                if door.wait_exit(10) != 0:
                    problems.append("exit status not 0")
            count = len(before) // k.RECORD + 1
            for name, ansi in (("board/B.SCR", True), ("board/B.BBS", False)):
                why = k.bulletin_problem(folder.read(name), count, ansi=ansi)
                if why:
                    problems.append(f"{name}: {why}")
            if folder.read("DPERR.LOG") is not None:
                problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")
            if sorted(os.listdir(folder.join("board"))) != ["B.BBS", "B.SCR"]:
                problems.append(f"board holds {os.listdir(folder.join('board'))}")
    return k.named("bulletins in a folder that may not be written", check)


def closed_folder_found_at_start():
    """A local logon (COM0:) in a door folder its user may not write (made
    immutable): start-up ends before the title, naming the file, the folder
    and the user, and says DPERR.LOG could not be written."""
    def check(problems):
        with k.Folder() as folder:
            folder.modem_config(port="COM0:")
            ok, how = folder.make_immutable(".")
            if not ok or how != "chattr +i":
                k.skip(how)
            with k.Door(folder, "DOOR.CFG") as door:
                if door.wait_exit(10) != 0:
                    problems.append("exit status not 0")
                if "WELCOME" in door.console.screen().dump():
                    problems.append("the title was shown")
                errors = door.errors().decode("utf-8", "replace")
                want = (f"kypran: could not start: BBS.DAT, in the door's folder "
                        f"{os.path.realpath(folder.path)}: the door's user {pwd.getpwuid(os.geteuid()).pw_name} "
                        f"may not write it")
                if want not in errors or "(error 70 at location 4; DPERR.LOG could not be " \
                        "written: " not in errors:
                    problems.append(f"standard error: {errors!r}")
    return k.named("a door folder that may not be written, found at start-up", check)


def main():
    checks = [fault_case(*case) for case in CASES]
    checks += [log_unwritable_on_screen("directory", 75),
               log_unwritable_on_screen("/dev/full", 75),
               log_unwritable_on_stderr(),
               bulletin_path_is_database(),
               plain_bulletin_switched_off(),
               bulletins_in_a_closed_folder(),
               closed_folder_found_at_start()]
    return k.run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
