#!/usr/bin/env python3
"""Where a failed start's plain line goes: the system log (syslog, facility
daemon, ident kypran) when standard error is the caller's line or a socket
that is not the journal's; standard error when it is the journal's stream
(JOURNAL_STREAM) or a file. The system log is a datagram socket this test
binds, mounted at /dev/log in a private mount namespace of the door's own.

Usage: test_system_log.py PATH_TO_KYPRAN
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import kypranlib as k

# In the door's mount namespace: a /dev of its own holding what the door may
# open (the old one's nodes and ptys), and the test's socket as /dev/log.
NAMESPACE = r"""
set -e
mount --make-rprivate /
old="$1"; log="$2"; shift 2
mount --rbind /dev "$old"
mount -t tmpfs tmpfs /dev
for n in null zero full random urandom tty ptmx; do
    [ -e "$old/$n" ] || continue
    touch "/dev/$n"; mount --bind "$old/$n" "/dev/$n"
done
mkdir /dev/pts; mount --rbind "$old/pts" /dev/pts
touch /dev/log; mount --bind "$log" /dev/log
exec "$@"
"""

PLAIN = b", named on line 4 of configuration file DOOR.CFG: not found (error 53 at location 3"


def namespace_command():
    """The unshare command that makes a private mount namespace here, or None."""
    if shutil.which("unshare") is None:
        return None
    for command in (["unshare", "-m"], ["unshare", "--mount", "--map-root-user"]):
        try:
            r = subprocess.run([*command, "sh", "-c", "mount -t tmpfs tmpfs /mnt"],
                               capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            continue
        if r.returncode == 0:
            return command
    return None


class SystemLog:
    """A datagram socket standing in for the system's log."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.1)

    def messages(self, wait):
        """Every message so far; with wait, until one comes (at most k.WAIT)."""
        got = []
        end = time.monotonic() + (k.WAIT if wait else 0.3)
        while time.monotonic() < end:
            try:
                got.append(self.sock.recv(65536))
                if wait:
                    end = time.monotonic() + 0.3
            except socket.timeout:
                continue
        return got

    def close(self):
        self.sock.close()


def run_door(unshare, folder, scratch, stdio, stderr, env):
    """The door's failed start with the caller on stdio (a pty) and stderr."""
    old = os.path.join(scratch, "olddev")
    os.makedirs(old, exist_ok=True)
    args = [*unshare, "sh", "-c", NAMESPACE, "sh", old, os.path.join(scratch, "log"),
            k.program(), "DOOR.CFG"]
    proc = subprocess.Popen(args, cwd=folder, stdin=stdio, stdout=stdio, stderr=stderr,
                            env=k.door_env(KYPRAN_COM1="stdio", **env), start_new_session=True)
    return proc.wait(k.WAIT)


def failed_start_where_the_sysop_looks(problems):
    unshare = namespace_command()
    if unshare is None:
        k.skip("no private mount namespace here (unshare -m or --map-root-user)")
    with k.Folder() as folder:
        folder.write("DOOR.CFG", k.door_cfg(drop="MISSING.SYS"))
        scratch = tempfile.mkdtemp(prefix="kypran-syslog-")
        log = SystemLog(scratch)
        master, slave = os.openpty()
        m2, s2 = os.openpty()
        m3, s3 = os.openpty()
        ours, theirs = socket.socketpair()
        jours, jtheirs = socket.socketpair()
        try:
            cases = []
            # A stdio board: standard error is the caller's pty too.
            cases.append(("the caller's line", slave, slave, {}, True, master))
            # xinetd-like: standard error a socket that is not the journal's.
            cases.append(("a socket", s2, theirs.fileno(), {}, True, ours))
            # systemd: standard error the journal's stream, named by JOURNAL_STREAM.
            st = os.fstat(jtheirs.fileno())
            cases.append(("the journal", s3, jtheirs.fileno(),
                          {"JOURNAL_STREAM": f"{st.st_dev}:{st.st_ino}"}, False, jours))
            for name, stdio, stderr, env, to_syslog, reader in cases:
                code = run_door(unshare, folder, scratch, stdio, stderr, env)
                if code != 0:
                    problems.append(f"{name}: exit {code}")
                messages = log.messages(wait=to_syslog)
                if isinstance(reader, socket.socket):
                    reader.settimeout(0.5)
                    try:
                        on_stderr = reader.recv(65536)
                    except (socket.timeout, BlockingIOError):
                        on_stderr = b""
                else:
                    on_stderr = b""
                logged = [m for m in messages if PLAIN in m]
                if to_syslog:
                    # <27>: facility daemon (3) times 8, plus err (3).
                    if len(logged) != 1 or not logged[0].startswith(b"<27>") or \
                            b" kypran[" not in logged[0] or b"kypran: could" in logged[0] or \
                            b"]: could not start: drop file MISSING.SYS in " not in logged[0]:
                        problems.append(f"{name}: the system log got {messages!r}")
                    if PLAIN in on_stderr:
                        problems.append(f"{name}: standard error got it too: {on_stderr!r}")
                else:
                    if logged:
                        problems.append(f"{name}: the system log got {logged!r}")
                    if b"kypran: could not start: drop file MISSING.SYS in " not in on_stderr or \
                            PLAIN not in on_stderr:
                        problems.append(f"{name}: standard error got {on_stderr!r}")
            # DPERR.LOG keeps its one line per failure.
            errors = folder.read("DPERR.LOG") or b""
            if errors.count(b"KYPRAN ERROR 53 at line 3 on ") != len(cases):
                problems.append(f"DPERR.LOG: {errors!r}")
        finally:
            for fd in (master, slave, m2, s2, m3, s3):
                os.close(fd)
            for s in (ours, theirs, jours, jtheirs):
                s.close()
            log.close()
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(k.run_checks([failed_start_where_the_sysop_looks]))
