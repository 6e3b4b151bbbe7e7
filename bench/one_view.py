"""One modem call through a Nonstop listing view and out: a whole process to
time side by side with another build, or to count instructions of under
callgrind (repeatable on a loaded machine, where times are not).

Usage: one_view.py --kypran PATH [--records N] [--sysop] [--callgrind]
Prints the view's seconds (V to the prompt under the listing) and, with
--callgrind, the door's instructions for the whole call.
"""
import argparse
import os
import re
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from harness import (CONTINUE_PROMPT, bench_door_cfg, bench_door_sys, now,  # noqa: E402
                     write_database, write_files)
from sessions import ModemDoor, wait_quiet  # noqa: E402


def under_callgrind(kypran, work):
    """A script that runs the door under callgrind, its counts in work."""
    script = os.path.join(work, "kypran-callgrind")
    out = os.path.join(work, "callgrind.out")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file={out} "
                f"{os.path.abspath(kypran)} \"$@\" 2>/dev/null\n")
    os.chmod(script, stat.S_IRWXU)
    return script, out


def instructions(out):
    with open(out) as f:
        for line in f:
            m = re.match(r"(?:summary|totals): (\d+)", line)
            if m:
                return int(m.group(1))
    raise SystemExit(f"no instruction count in {out}")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kypran", required=True)
    p.add_argument("--records", type=int, default=20_000)
    p.add_argument("--sysop", action="store_true", help="the SysOp's screen drawn on a pty")
    p.add_argument("--callgrind", action="store_true")
    args = p.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="kypran-one-view-") as work:
        folder = os.path.join(work, "board")
        os.makedirs(folder)
        write_files(folder, {"DOOR.CFG": bench_door_cfg(), "DOOR.SYS": bench_door_sys(24)})
        write_database(os.path.join(folder, "BBS.DAT"), args.records)
        kypran, out = os.path.abspath(args.kypran), None
        if args.callgrind:
            kypran, out = under_callgrind(args.kypran, work)
        door = ModemDoor(kypran, folder, args.sysop)
        timeout = 600 if args.callgrind else 60
        try:
            door.expect(CONTINUE_PROMPT, timeout)
            door.send(b"\r")
            door.expect(CONTINUE_PROMPT, timeout)
            door.send(b"\r")
            door.to_menu_again()
            if args.sysop:
                wait_quiet(door.ptys())
            t0 = now()
            door.send(b"V\rN\r")
            t1 = door.expect(CONTINUE_PROMPT, timeout)
            door.send(b"\r")
            door.to_menu_again()
            door.quit_from_menu()
        finally:
            door.close()
        line = f"view {(t1 - t0) * 1e3:.2f} ms"
        if out:
            line += f"; instructions {instructions(out):,}"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
