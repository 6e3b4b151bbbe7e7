#!/usr/bin/env python3
"""Start-up files that are not what they should be: a DoorConfig of six
lines is a read past its end (error 62 at line 1); a drop-file path that
names /dev/zero or a FIFO (with no writer, or a writer that sends nothing)
neither spins nor blocks: start-up reads what it uses and ends at once.
A port without its KYPRAN_COMn setting is told at once.

Usage: test_startup_files.py PATH_TO_KYPRAN
"""
import os
import sys
import time

import kypranlib as k

# Seconds within which such a start-up has ended: one that spins or blocks
# never ends, so the bound is only far beyond what a busy machine needs.
PROMPT = 30.0


def config(drop_path, lines=7):
    return b"".join(line + b"\r\n" for line in k.door_cfg(drop=drop_path).split(b"\r\n")[:lines])


def ends(folder, problems, what):
    with k.Door(folder, "DOOR.CFG", console="pipe") as door:
        start = time.monotonic()
        try:
            code = door.wait_exit(PROMPT)
        except k.Failure as e:
            problems.append(f"{what}: {str(e)[:200]}")
            return
        if code != 0:
            problems.append(f"{what}: exit status {code}")
        if time.monotonic() - start > PROMPT:
            problems.append(f"{what}: took {time.monotonic() - start:.1f}s")


def six_line_config():
    def check(problems):
        with k.Folder() as folder:
            folder.modem_config()
            folder.write("DOOR.CFG", config("DOOR.SYS", lines=6))
            ends(folder, problems, "six lines")
            entries = k.log_entries(folder.read("DPERR.LOG"))
            if entries != [(62, 1)]:
                problems.append(f"DPERR.LOG holds {entries}, want error 62 at line 1")
            if folder.read("BBS.DAT") is not None:
                problems.append("BBS.DAT was made")
    return k.named("a DoorConfig of six lines", check)


def endless_drop_files():
    def check(problems):
        with k.Folder() as folder:
            folder.write("DOOR.CFG", config("/dev/zero"))
            ends(folder, problems, "/dev/zero")
        with k.Folder() as folder:
            os.mkfifo(folder.join("DOOR.SYS"))
            folder.write("DOOR.CFG", config("DOOR.SYS"))
            ends(folder, problems, "a FIFO with no writer")
        with k.Folder() as folder:
            os.mkfifo(folder.join("DOOR.SYS"))
            folder.write("DOOR.CFG", config("DOOR.SYS"))
            reader = os.open(folder.join("DOOR.SYS"), os.O_RDONLY | os.O_NONBLOCK)
            writer = os.open(folder.join("DOOR.SYS"), os.O_WRONLY)
            try:
                ends(folder, problems, "a FIFO whose writer sends nothing")
            finally:
                os.close(writer)
                os.close(reader)
    return k.named("a drop file that never ends or never comes", check)


def default_line_is_told():
    """COM2: without KYPRAN_COM2: the door says at once which line it took
    and why, whether that line opens (a notice) or not (the plain line)."""
    def check(problems):
        told = "the caller's line is /dev/ttyS1, COM2:'s default (KYPRAN_COM2 is not set)"
        failed = "the caller's line, /dev/ttyS1, COM2:'s default (KYPRAN_COM2 is not set): "
        with k.Folder() as folder:
            folder.modem_config(port="COM2:")
            with k.Door(folder, "DOOR.CFG", console="pipe") as door:
                door.wait_for("the line named", lambda: told.encode() in door.errors() or
                              failed.encode() in door.errors())
    return k.named("the default line is told at once", check)


def main():
    return k.run_checks([six_line_config(), endless_drop_files(), default_line_is_told()])


if __name__ == "__main__":
    sys.exit(main())
