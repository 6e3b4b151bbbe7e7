#!/usr/bin/env python3
"""The built program's command line: --help and --version touch no file,
bad command lines are refused with status 2, and --delete run again and
again while door processes add listings to the same BBS.DAT loses no
listing and tears no record.

Usage: test_cli.py PATH_TO_KYPRAN
"""
import os
import subprocess
import sys
import tempfile

RECORD = 59
SEEDS = 16
DOORS = 8
TIMEOUT = 60  # seconds for any one process


def run(kypran, folder, *args):
    return subprocess.run([kypran, *args], cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT)


def seed(n):
    return (f"SEED {n:03d}".ljust(25) + "SPRINGVALE ".ljust(11) + "OH" + "555" + "555-0100" +
            "03-14-1992").encode()


def door_keys(door):
    """A LOCAL call that adds one listing and quits."""
    return f"\r\rA\rY\rDOOR {door:02d}\rCITY\rco\r{door:03d}\r555-{door:04d}\rY\r\rQ\r".encode()


def door_prefix(door):
    return (f"DOOR {door:02d}".ljust(25) + "CITY".ljust(11) + "CO" + f"{door:03d}" +
            f"555-{door:04d}").encode()


def check_help_and_version(kypran, problems):
    for args, start in ((["--help"], "Usage: kypran"), (["-h"], "Usage: kypran"),
                        (["--version"], "KYPRAN 2.1  beta"), (["-V"], "KYPRAN 2.1  beta")):
        with tempfile.TemporaryDirectory() as folder:
            r = run(kypran, folder, *args)
            out = r.stdout.decode(errors="replace")
            if r.returncode != 0 or not out.startswith(start) or r.stderr:
                problems.append(f"{args}: status {r.returncode}, out {out[:60]!r}, "
                                f"err {r.stderr[:200]!r}")
            if os.listdir(folder):
                problems.append(f"{args} wrote {os.listdir(folder)}")


def check_refusals(kypran, problems):
    cases = (
        (["--frobnicate"], 2, "unknown option"),
        (["--delete"], 2, "--delete N [FILE]"),
        (["--delete", "x"], 2, "not a record number"),
        (["--delete", "1"], 1, "BBS.DAT: cannot open: file not found"),
        (["--list"], 1, "BBS.DAT: cannot open: file not found"),
    )
    for args, status, message in cases:
        with tempfile.TemporaryDirectory() as folder:
            r = run(kypran, folder, *args)
            err = r.stderr.decode(errors="replace")
            if r.returncode != status or message not in err or r.stdout:
                problems.append(f"{args}: status {r.returncode} (want {status}), err {err!r}")
            if os.listdir(folder):
                problems.append(f"{args} wrote {os.listdir(folder)}")


def check_delete_racing_doors(kypran, problems):
    with tempfile.TemporaryDirectory() as folder:
        database = os.path.join(folder, "BBS.DAT")
        with open(database, "wb") as f:
            f.write(b"".join(seed(n) for n in range(1, SEEDS + 1)))
        doors = [subprocess.Popen([kypran, "LOCAL"], cwd=folder, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for _ in range(DOORS)]
        for door, p in enumerate(doors):
            p.stdin.write(door_keys(door))
            p.stdin.close()
        # Every delete takes the first record, which is a seed while any is left:
        # the doors only ever append.
        for n in range(1, SEEDS + 1):
            r = run(kypran, folder, "--delete", "1")
            out = r.stdout.decode(errors="replace")
            if r.returncode != 0 or f"SEED {n:03d}" not in out:
                problems.append(f"delete {n}: status {r.returncode}, out {out!r}, "
                                f"err {r.stderr!r}")
        for door, p in enumerate(doors):
            try:
                err = p.stderr.read()
                if p.wait(timeout=TIMEOUT) != 0 or err:
                    problems.append(f"door {door}: status {p.returncode}, err {err[:200]!r}")
            except subprocess.TimeoutExpired:
                p.kill()
                problems.append(f"door {door} did not end")
        with open(database, "rb") as f:
            data = f.read()
        if len(data) % RECORD:
            problems.append(f"BBS.DAT is {len(data)} bytes: a torn record")
        records = [data[i:i + RECORD] for i in range(0, len(data) - len(data) % RECORD, RECORD)]
        for door in range(DOORS):
            found = [r for r in records if r.startswith(door_prefix(door))]
            if len(found) != 1:
                problems.append(f"listing of door {door} is there {len(found)} times")
        if len(records) != DOORS:
            problems.append(f"{len(records)} records left, want the {DOORS} added: {records!r}")


def main():
    kypran = os.path.abspath(sys.argv[1])
    problems = []
    checks = (check_help_and_version, check_refusals, check_delete_racing_doors)
    for check in checks:
        before = len(problems)
        check(kypran, problems)
        print(f"{check.__name__}: {'ok' if len(problems) == before else 'FAILED'}")
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
