#!/usr/bin/env python3
"""Several door processes add listings to one BBS.DAT at the same moment;
afterwards every listing is there exactly once and whole, and the bulletins
are whole files.

Usage: test_concurrent_add.py PATH_TO_KYPRAN
"""
import os
import sys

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
    sys.exit(k.run_checks([listings_added_together]))
