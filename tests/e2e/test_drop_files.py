#!/usr/bin/env python3
"""Start-up from the drop files of boards that write neither DOOR.SYS nor
DOOR32.SYS: a DORINFO1.DEF and a CHAIN.TXT, each for a whole modem call on a
pseudo-terminal line (COM1, behind KYPRAN_COM1) and for a local logon, named
in another letter case than the layout's own.

Usage: test_drop_files.py PATH_TO_KYPRAN
"""
import re
import sys

import kypranlib as k


def dorinfo(port, name=("PAT", "CALLER")):
    lines = ["Harbour Light", "Ann", "Sysop", port, "2400 BAUD,N,8,1", "0", name[0], name[1],
             "Halifax", "1", "30", "45"]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def chain(remote, name="Pat Caller"):
    lines = ["7", "pc", name, "", "30", "M", "0", "03/14/92", "80", "25", "30", "0", "0", "1",
             remote, "2730.5", "gfiles", "data", "log", "2400", "1"]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


LAYOUTS = [
    ("dorinfo1.def", dorinfo("COM1"), dorinfo("COM0"), "PAT CALLER"),
    ("Chain.Txt", chain("1"), chain("0"), "Pat Caller"),
]
CALL_LOG = re.compile(rb"node=\d+ line=(\S+) minutes=\d+ end=(\S+) caller=([^\r\n]*)\r\n")


def remote_calls_on_a_pty(problems):
    for file, remote, _, name in LAYOUTS:
        with k.call_folder() as folder:
            folder.write("DOOR.CFG", k.door_cfg(drop=file))
            folder.write(file, remote)
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                for step in k.CALL:
                    k.show(door, step)
                if name not in door.console.screen().flat():
                    problems.append(f"{file}: no {name} on the SysOp's status bar")
                code = k.quit_call(door, problems)
                if code != 0:
                    problems.append(f"{file}: exit status {code}")
            k.check_stored_call(folder, problems)
            log = CALL_LOG.findall(folder.read("CALLS.LOG") or b"")
            if len(log) != 1 or not log[0][0].startswith(b"COM1:/dev/pts/") or \
                    log[0][1:] != (b"normal", name.encode()):
                problems.append(f"{file}: CALLS.LOG {log}")


def local_logons(problems):
    for file, _, local, name in LAYOUTS:
        with k.call_folder() as folder:
            folder.write("DOOR.CFG", k.door_cfg(drop=file))
            folder.write(file, local)
            with k.Door(folder, "DOOR.CFG") as door:
                door.wait_console("continue")
                # The title and the status bar may come in more than one write.
                door.settle()
                if name not in door.console.screen().flat():
                    problems.append(f"{file}: no {name} on the SysOp's status bar")
                door.type(b"\r\rQ\r")
                code = door.wait_exit()
                if code != 0:
                    problems.append(f"{file}: exit status {code}")
            log = CALL_LOG.findall(folder.read("CALLS.LOG") or b"")
            if log != [(b"LOCAL", b"normal", name.encode())]:
                problems.append(f"{file}: CALLS.LOG {log}")


if __name__ == "__main__":
    sys.exit(k.run_checks([remote_calls_on_a_pty, local_logons]))
