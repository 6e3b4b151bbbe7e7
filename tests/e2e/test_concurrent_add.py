#!/usr/bin/env python3
"""Several door processes add listings to one BBS.DAT at the same moment;
afterwards every listing is there exactly once and whole, and the bulletins
are whole files.

Usage: test_concurrent_add.py PATH_TO_KYPRAN
"""
import os
import re
import subprocess
import sys
import tempfile

DOORS = 12  # processes started together in each round
ROUNDS = 3
TIMEOUT = 120  # seconds for one round
RECORD = 59
DATE = re.compile(rb"\d\d-\d\d-\d\d\d\d")


def answers(round_no, door):
    return (f"R{round_no} DOOR {door:02d}", f"city{door:02d}", "co", f"{round_no}{door:02d}",
            f"555-{door:04d}")


def keys(fields):
    name, city, state, area, phone = fields
    return f"\r\rA\rY\r{name}\r{city}\r{state}\r{area}\r{phone}\rY\r\rQ\r".encode()


def stored(fields):
    """The first 49 bytes of the record the door stores for these answers."""
    name, city, state, area, phone = fields
    return (name.upper().ljust(25) + city.upper().ljust(11) + state.upper().ljust(2) +
            area.ljust(3) + phone.ljust(8)).encode()


def run_round(kypran, folder, round_no, problems):
    doors = []
    for door in range(DOORS):
        p = subprocess.Popen([kypran, "LOCAL"], cwd=folder, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        doors.append(p)
    # All started before any gets its keys, so the adds overlap.
    for door, p in enumerate(doors):
        p.stdin.write(keys(answers(round_no, door)))
        p.stdin.close()
    for door, p in enumerate(doors):
        try:
            err = p.stderr.read()
            code = p.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            problems.append(f"round {round_no} door {door}: still running after {TIMEOUT}s")
            continue
        if code != 0:
            problems.append(f"round {round_no} door {door}: exit code {code}: {err[-500:]!r}")


def check_bulletin(path, line_kind, problems):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        problems.append(f"{path}: does not end with a line end")
        return
    lines = lines[:-1]
    closing = b"-" * 79 if line_kind == "plain" else b"\x1b[37;40m" + b"-" * 79 + b" "
    if len(lines) < 12 or lines[-1] != closing:
        problems.append(f"{path}: not a whole bulletin ({len(lines)} lines)")
        return
    width = 79 if line_kind == "plain" else 127
    for n, line in enumerate(lines[8:-4], start=9):
        if len(line) != width:
            problems.append(f"{path}: line {n} is {len(line)} bytes long")


def main():
    kypran = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory(prefix="kypran-concurrent-") as folder:
        for round_no in range(1, ROUNDS + 1):
            run_round(kypran, folder, round_no, problems)
        with open(os.path.join(folder, "BBS.DAT"), "rb") as f:
            db = f.read()
        expected = {stored(answers(r, d)) for r in range(1, ROUNDS + 1) for d in range(DOORS)}
        if len(db) != len(expected) * RECORD:
            problems.append(f"BBS.DAT is {len(db)} bytes, expected {len(expected) * RECORD}")
        found = {}
        for i in range(0, len(db) - len(db) % RECORD, RECORD):
            record = db[i:i + RECORD]
            if record[:49] not in expected or not DATE.fullmatch(record[49:]):
                problems.append(f"record {i // RECORD + 1} is not a whole listing: {record!r}")
            found[record[:49]] = found.get(record[:49], 0) + 1
        for listing in sorted(expected):
            if found.get(listing, 0) != 1:
                problems.append(f"listing {listing!r} found {found.get(listing, 0)} times")
        check_bulletin(os.path.join(folder, "BULL#1.BBS"), "plain", problems)
        check_bulletin(os.path.join(folder, "BULL#1.SCR"), "ansi", problems)
        strays = [n for n in os.listdir(folder)
                  if n not in ("BBS.DAT", "BULL#1.BBS", "BULL#1.SCR")]
        if strays:
            problems.append(f"files left behind: {strays}")
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{ROUNDS * DOORS} listings added by {DOORS} doors at a time, all whole")


if __name__ == "__main__":
    main()
