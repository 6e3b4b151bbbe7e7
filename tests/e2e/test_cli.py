#!/usr/bin/env python3
"""The built program's command line: --help and --version touch no file,
bad command lines are refused with status 2, and --delete run again and
again while door processes add listings to the same BBS.DAT loses no
listing and tears no record.

Usage: test_cli.py PATH_TO_KYPRAN
"""
import os
import sys
import tempfile

import kypranlib as k

SEEDS = 16
DOORS = 8
TIMEOUT = 60  # seconds for any one process


def seed(n):
    return (f"SEED {n:03d}", "SPRINGVALE", "OH", "555", "555-0100", "03-14-1992")


def door_listing(door):
    return (f"DOOR {door:02d}", "CITY", "co", f"{door:03d}", f"555-{door:04d}")


def help_and_version(problems):
    for args, start in ((["--help"], "Usage: kypran"), (["-h"], "Usage: kypran"),
                        (["--version"], "KYPRAN 2.1  beta"), (["-V"], "KYPRAN 2.1  beta")):
        with tempfile.TemporaryDirectory() as folder:
            r = k.run_program(folder, *args, timeout=TIMEOUT)
            out = r.stdout.decode(errors="replace")
            if r.returncode != 0 or not out.startswith(start) or r.stderr:
                problems.append(f"{args}: status {r.returncode}, out {out[:60]!r}, "
                                f"err {r.stderr[:200]!r}")
            if os.listdir(folder):
                problems.append(f"{args} wrote {os.listdir(folder)}")


def refusals(problems):
    cases = (
        (["--frobnicate"], 2, "unknown option"),
        (["--delete"], 2, "--delete N [FILE]"),
        (["--delete", "x"], 2, "not a record number"),
        (["--list", "--list"], 2, "--list given twice"),
        (["--watch", "x"], 2, "use: kypran --watch [NODE]"),
        (["--delete", "1"], 1, "BBS.DAT: cannot open: file not found"),
        (["--list"], 1, "BBS.DAT: cannot open: file not found"),
    )
    for args, status, message in cases:
        with tempfile.TemporaryDirectory() as folder:
            r = k.run_program(folder, *args, timeout=TIMEOUT)
            err = r.stderr.decode(errors="replace")
            if r.returncode != status or message not in err or r.stdout:
                problems.append(f"{args}: status {r.returncode} (want {status}), err {err!r}")
            if os.listdir(folder):
                problems.append(f"{args} wrote {os.listdir(folder)}")


def delete_racing_doors(problems):
    with k.Folder() as folder:
        folder.write("BBS.DAT", k.records(SEEDS, fields=seed))
        doors = [k.Door(folder, console="pipe") for _ in range(DOORS)]
        try:
            for n, door in enumerate(doors):
                door.type(k.add_call_keys(door_listing(n)))
                door.close_keys()
            # Every delete takes the first record, which is a seed while any is
            # left: the doors only ever append.
            for n in range(1, SEEDS + 1):
                r = k.run_program(folder, "--delete", "1", timeout=TIMEOUT)
                out = r.stdout.decode(errors="replace")
                if r.returncode != 0 or f"SEED {n:03d}" not in out:
                    problems.append(f"delete {n}: status {r.returncode}, out {out!r}, "
                                    f"err {r.stderr!r}")
            for n, door in enumerate(doors):
                try:
                    code = door.wait_exit(TIMEOUT)
                except k.Failure:
                    problems.append(f"door {n} did not end")
                    continue
                if code != 0 or door.errors():
                    problems.append(f"door {n}: status {code}, err {door.errors()[:200]!r}")
        finally:
            for door in doors:
                door.close()
        data = folder.read("BBS.DAT")
        if len(data) % k.RECORD:
            problems.append(f"BBS.DAT is {len(data)} bytes: a torn record")
        stored = [data[i:i + k.RECORD] for i in range(0, len(data) - len(data) % k.RECORD,
                                                       k.RECORD)]
        for n in range(DOORS):
            found = [r for r in stored if r.startswith(k.stored_prefix(door_listing(n)))]
            if len(found) != 1:
                problems.append(f"listing of door {n} is there {len(found)} times")
        if len(stored) != DOORS:
            problems.append(f"{len(stored)} records left, want the {DOORS} added: {stored!r}")


if __name__ == "__main__":
    sys.exit(k.run_checks([help_and_version, refusals, delete_racing_doors]))
