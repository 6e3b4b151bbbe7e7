#!/usr/bin/env python3
"""Waits for a lock that another program holds: BBS.DAT's (a record lock, as
a door on another machine of a shared folder takes it) and the bulletin
folder's turn (a record lock on KYPRAN.LCK). The waiting door sleeps, takes
F10 and the stop signals at once, and ends by itself after its bound: for
BBS.DAT a run-time error 70 with nothing stored, for the turn the bulletins
written out of turn, whole. F10 during the wait for the turn sends the
caller back at once, and the door ends once it has written the stored
listing's bulletins within the same bounds.

Usage: test_waits.py PATH_TO_KYPRAN
"""
import fcntl
import os
import signal
import sys
import time

import kypranlib as k

CONFIRMED = k.add_call_keys(finish=False)  # up to the listing's confirmation
LOCK_BOUND = 30  # seconds a door waits for BBS.DAT's lock
TURN_BOUND = 5  # seconds a door waits for the turn


class Held:
    """A POSIX record lock on a file of the folder, held by this process."""

    def __init__(self, path, start=0, length=0):
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        fcntl.lockf(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)
        return False


def door_waiting(folder, shown):
    """A LOCAL door that confirmed a listing, once `shown` is on its screen."""
    door = k.Door(folder)
    door.wait_console("continue")
    door.type(CONFIRMED)
    door.wait_console(shown)
    door.settle()
    return door


def ends_promptly(door, act, problems, what):
    watch = k.Stopwatch(door)
    act()
    code = door.wait_exit()
    took = watch.to_end()
    if code != 0:
        problems.append(f"{what}: exit status {code}")
    if took > 2.0:
        problems.append(f"{what}: ended {took:.2f}s later")


def database_lock():
    def check(problems):
        before = k.records(2)
        for what, act in (("F10", lambda door: door.type(k.F10)),
                          ("SIGTERM", lambda door: door.signal(signal.SIGTERM)),
                          ("SIGHUP", lambda door: door.signal(signal.SIGHUP))):
            with k.Folder() as folder:
                folder.write("BBS.DAT", before)
                with Held(folder.join("BBS.DAT")), door_waiting(folder, "LISTED") as door:
                    cpu = door.idle_cpu(1.5)
                    if not door.running():
                        problems.append(f"{what}: the door did not wait for the lock")
                        continue
                    if cpu > 0.15:
                        problems.append(f"{what}: {cpu:.2f}s of CPU while waiting 1.5s")
                    ends_promptly(door, lambda: act(door), problems, what)
                why = k.database_problem(folder.read("BBS.DAT"), before)
                if why:
                    problems.append(f"{what}: {why}")

        with k.Folder() as folder:
            folder.write("BBS.DAT", before)
            # From before the door begins to wait: a door that waits its whole
            # bound never reads as giving up early, however busy the machine.
            start = time.monotonic()
            with Held(folder.join("BBS.DAT")), door_waiting(folder, "LISTED") as door:
                door.wait_exit(LOCK_BOUND + k.WAIT)
                took = time.monotonic() - start
                if took < LOCK_BOUND - 2:
                    problems.append(f"gave up after {took:.1f}s")
                if not k.last_sysop_screen(door).contains("Error  70 in line  9"):
                    problems.append("not told:\n" + k.last_sysop_screen(door).dump())
            entries = k.log_entries(folder.read("DPERR.LOG"))
            if entries != [(70, 9)]:
                problems.append(f"DPERR.LOG holds {entries}, want error 70 at line 9")
            why = k.database_problem(folder.read("BBS.DAT"), before)
            if why:
                problems.append(why)
    return k.named("BBS.DAT locked by another program", check)


def bulletin_turn():
    def check(problems):
        before = k.records(2)
        with k.Folder() as folder:
            folder.write("BBS.DAT", before)
            with Held(folder.join("KYPRAN.LCK"), 0, 1), \
                    door_waiting(folder, "WORKING") as door:
                if folder.read("BULL#1.BBS") is not None or not door.running():
                    problems.append("the door did not wait for the turn")
                else:
                    door.type(k.F10)
                    door.wait_console("Please Wait")
                    code = door.wait_exit(2 * TURN_BOUND + 10)
                    if code != 0:
                        problems.append(f"F10: exit status {code}")
            if folder.strays():
                problems.append(f"left behind: {folder.strays()}")
            for name in ("BULL#1.BBS", "BULL#1.SCR"):
                why = k.bulletin_problem(folder.read(name), 3, ansi=name.endswith("SCR"))
                if why:
                    problems.append(f"after F10, {name}: {why}")

        with k.Folder() as folder:
            folder.write("BBS.DAT", before)
            with Held(folder.join("KYPRAN.LCK"), 0, 1), k.Door(folder) as door:
                door.wait_console("continue")
                start = time.monotonic()
                door.type(CONFIRMED + b"\rQ\r")
                code = door.wait_exit(2 * TURN_BOUND + 2 * k.WAIT)
                took = time.monotonic() - start
                if code != 0 or took > 2 * TURN_BOUND + k.WAIT:
                    problems.append(f"exit {code} after {took:.1f}s")
            for name in ("BULL#1.BBS", "BULL#1.SCR"):
                why = k.bulletin_problem(folder.read(name), 3, ansi=name.endswith("SCR"))
                if why:
                    problems.append(f"{name}: {why}")
            if folder.read("DPERR.LOG") is not None:
                problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")
    return k.named("the bulletin folder's turn held by another program", check)


def main():
    return k.run_checks([database_lock(), bulletin_turn()])


if __name__ == "__main__":
    sys.exit(main())
