#!/usr/bin/env python3
"""Several door processes add listings to one BBS.DAT at the same moment;
afterwards every listing is there exactly once and whole, and the bulletins
are whole files.

Usage: test_concurrent_add.py PATH_TO_KYPRAN
"""
import fcntl
import os
import re
import sys
import time

import kypranlib as k

DOORS = 12  # processes started together in each round
ROUNDS = 3
TIMEOUT = 120  # seconds for one round


def answers(round_no, door):
    return (f"R{round_no} DOOR {door:02d}", f"city{door:02d}", "co", f"{round_no}{door:02d}",
            f"555-{door:04d}")


def run_round(folder, round_no, problems):
    doors = [k.Door(folder, console="pipe") for _ in range(DOORS)]
    try:
        # All started before any gets its keys, so the adds overlap.
        for n, door in enumerate(doors):
            door.type(k.add_call_keys(answers(round_no, n)))
            door.close_keys()
        for n, door in enumerate(doors):
            try:
                code = door.wait_exit(TIMEOUT)
            except k.Failure:
                problems.append(f"round {round_no} door {n}: still running after {TIMEOUT}s")
                continue
            if code != 0:
                problems.append(f"round {round_no} door {n}: exit code {code}: "
                                f"{door.errors()[-500:]!r}")
    finally:
        for door in doors:
            door.close()


def waiters_on(path):
    """How many lock requests wait in the kernel's queue for path's lock."""
    st = os.stat(path)
    want = re.compile(rf"^\d+: +-> .*? [0-9a-f]+:[0-9a-f]+:{st.st_ino} ", re.M)
    with open("/proc/locks") as f:
        return len(want.findall(f.read()))


def adds_wait_in_the_locks_queue(problems):
    """Doors adding while BBS.DAT is locked wait asleep in the lock's own
    queue, so each has it as soon as it is let go (not at a poll's next
    look): all of them are seen waiting there at once, then every listing
    is stored once."""
    if not os.path.exists("/proc/locks"):
        k.skip("no /proc/locks on this machine")
    count = 6
    with k.Folder(prefix="kypran-queue-") as folder:
        folder.write("BBS.DAT", b"")
        holder = open(folder.join("BBS.DAT"), "r+b")
        fcntl.lockf(holder, fcntl.LOCK_EX)
        doors = [k.Door(folder, console="pipe") for _ in range(count)]
        try:
            for n, door in enumerate(doors):
                door.type(k.add_call_keys(answers(9, n)))
                door.close_keys()
            end = time.monotonic() + k.WAIT
            most = 0
            while most < count and time.monotonic() < end:
                most = max(most, waiters_on(folder.join("BBS.DAT")))
                time.sleep(0.002)
            if most < count:
                problems.append(f"at most {most} of {count} doors waited in the lock's queue")
            fcntl.lockf(holder, fcntl.LOCK_UN)
            for n, door in enumerate(doors):
                if door.wait_exit(TIMEOUT) != 0:
                    problems.append(f"door {n}: {door.errors()[-300:]!r}")
        finally:
            holder.close()
            for door in doors:
                door.close()
        expected = {k.stored_prefix(answers(9, n)) for n in range(count)}
        found = k.count_listings(folder.read("BBS.DAT") or b"", expected, problems)
        for listing in sorted(expected):
            if found.get(listing, 0) != 1:
                problems.append(f"listing {listing!r} found {found.get(listing, 0)} times")


def listings_added_together(problems):
    with k.Folder(prefix="kypran-concurrent-") as folder:
        for round_no in range(1, ROUNDS + 1):
            run_round(folder, round_no, problems)
        db = folder.read("BBS.DAT") or b""
        expected = {k.stored_prefix(answers(r, d)) for r in range(1, ROUNDS + 1)
                    for d in range(DOORS)}
        if len(db) != len(expected) * k.RECORD:
            problems.append(f"BBS.DAT is {len(db)} bytes, expected {len(expected) * k.RECORD}")
        found = k.count_listings(db, expected, problems)
        for listing in sorted(expected):
            if found.get(listing, 0) != 1:
                problems.append(f"listing {listing!r} found {found.get(listing, 0)} times")
        # Whole files; which door's bulletins were the last written is open.
        for name, ansi in (("BULL#1.BBS", False), ("BULL#1.SCR", True)):
            why = k.bulletin_problem(folder.read(name), ansi=ansi)
            if why:
                problems.append(f"{name}: {why}")
        strays = [n for n in os.listdir(folder.path)
                  if n not in ("BBS.DAT", "BULL#1.BBS", "BULL#1.SCR", "CALLS.LOG",
                               "KYPRAN.LCK")]
        if strays:
            problems.append(f"files left behind: {strays}")
        print(f"  {ROUNDS * DOORS} listings added by {DOORS} doors at a time")


if __name__ == "__main__":
    sys.exit(k.run_checks([adds_wait_in_the_locks_queue, listings_added_together]))
