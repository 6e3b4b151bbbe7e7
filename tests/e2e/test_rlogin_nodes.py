#!/usr/bin/env python3
"""The door server's nodes and refusals, with raw clients of
systemd-socket-activate --inetd: connections that never make a call hold no
node, a flood from a refused peer is answered and closed, a door that ends
clears its node's mark in NODES.LCK and a killed door's number comes back,
a DOOR.SYS door started on an rlogin call's node runs and says so, settings
that cannot work
and a listening socket on standard input are refused with the setting named,
and (as root) another user's NODES.LCK, a folder the door's user cannot write,
and root's --who of another user's door.

Usage: test_rlogin_nodes.py PATH_TO_KYPRAN
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import kypranlib as k
from test_rlogin import Server, call_log, receive_until, rlogin_folder

NOBODY = 65534
HANDSHAKE = b"\0gate\0Ann Caller\0ansi/2400\0"
REFUSED_LINE = b"\0This door server takes no calls from 127.0.0.1.\r\n"
NOT_SET_UP = b"\0This door server cannot take calls until its SysOp mends its set-up.\r\n"


def needs_the_engine():
    if shutil.which("systemd-socket-activate") is None:
        k.skip("systemd-socket-activate is not installed (scripts/install-deps test)")


def needs_root():
    if os.geteuid() != 0:
        k.skip("needs root to run a door as another user")
    if shutil.which("setpriv") is None:
        k.skip("setpriv is not installed")


def until_closed(conn, timeout=k.WAIT):
    """Everything the door sends until it closes the connection."""
    return receive_until(conn, b"\xff-never", timeout=timeout)


def titled(conn):
    got = receive_until(conn, b"continue")
    return got.startswith(b"\0") and b"WELCOME" in got


def who(folder, *run_as):
    args = [*run_as, k.program(), "--who"]
    return subprocess.run(args, cwd=os.fspath(folder), env=k.door_env(), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60).stdout.decode()


def call_is_node(server, folder, node, what, problems):
    """An rlogin call to server reaches the title and is listed as node."""
    with socket.create_connection(("127.0.0.1", server.port)) as call:
        call.sendall(HANDSHAKE)
        if not titled(call):
            problems.append(f"{what} got no title")
        listed = who(folder)
        if not re.search(rf"^node {node}: Ann Caller, RLOGIN", listed, re.M):
            problems.append(f"{what} is not node {node}: {listed!r}")


def silent_connections_hold_no_node(problems):
    needs_the_engine()
    with rlogin_folder() as folder:
        server = Server(folder)
        silent = []
        try:
            # Connections that say nothing are waited for, but hold no node:
            # the real call that comes meanwhile is node 1.
            silent = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(6)]
            call_is_node(server, folder, 1, "the real call", problems)
        finally:
            for c in silent:
                c.close()
            server.close()


def door_pids(folder):
    """The running doors' pids by node, from their watch sockets' names."""
    pids = {}
    for name in os.listdir(folder.join(".")):
        m = re.fullmatch(r"\.kypran-watch\.(\d+)\.(\d+)", name)
        if m:
            pids[int(m.group(1))] = int(m.group(2))
    return pids


def gone(pid, timeout=k.WAIT):
    end = time.monotonic() + timeout
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < end:
        time.sleep(0.02)
    return not os.path.exists(f"/proc/{pid}")


def ended_doors_clear_their_marks(problems):
    """NODES.LCK's byte n is 1 while node n's door runs: a hang-up and a
    SIGTERM clear it; a SIGKILL leaves it (and the door's watch socket), and
    a later call still finds that number free and removes the socket; once
    every door is killed, the next call clears every mark and socket."""
    needs_the_engine()
    with rlogin_folder() as folder:
        server = Server(folder)
        calls = {}
        try:
            for node in range(1, 5):
                calls[node] = socket.create_connection(("127.0.0.1", server.port))
                calls[node].sendall(HANDSHAKE)
                if not titled(calls[node]):
                    problems.append(f"call {node} got no title")
            pids = door_pids(folder)
            if sorted(pids) != [1, 2, 3, 4]:
                problems.append(f"the four calls' nodes: {sorted(pids)}")
                return
            calls.pop(1).close()
            os.kill(pids[2], signal.SIGTERM)
            os.kill(pids[3], signal.SIGKILL)
            if not all(gone(pids[n]) for n in (1, 2, 3)):
                problems.append("an ended door did not go")
            marks = folder.read("NODES.LCK")
            if marks != b"\0\0\0\1\1":
                problems.append(f"NODES.LCK after a hang-up, a SIGTERM and a SIGKILL: {marks!r}")
            # The free numbers come back lowest first, the killed door's too.
            for node in (1, 2, 3):
                calls[node] = socket.create_connection(("127.0.0.1", server.port))
                calls[node].sendall(HANDSHAKE)
                if not titled(calls[node]):
                    problems.append(f"the new call {node} got no title")
                pid = door_pids(folder).get(node)
                if pid is None or pid in pids.values():
                    problems.append(f"the new call {node} is not node {node}: "
                                    f"{sorted(door_pids(folder).items())}")
            # The killed door's watch socket went with its number's new holder.
            if os.path.exists(folder.join(f".kypran-watch.3.{pids[3]}")):
                problems.append("the killed door's watch socket is still there")
            # Every door killed (as a crash of the machine leaves them): the
            # next call clears every mark and every dead socket.
            killed = door_pids(folder)
            for pid in killed.values():
                os.kill(pid, signal.SIGKILL)
            if not all(gone(pid) for pid in killed.values()):
                problems.append("a killed door did not go")
            calls[5] = socket.create_connection(("127.0.0.1", server.port))
            calls[5].sendall(HANDSHAKE)
            if not titled(calls[5]):
                problems.append("the call after every door was killed got no title")
            if folder.read("NODES.LCK") != b"\0\1":
                problems.append(f"NODES.LCK after every door was killed: "
                                f"{folder.read('NODES.LCK')!r}")
            left = [name for name in os.listdir(folder.join("."))
                    if name.startswith(".kypran-watch.")
                    and int(name.rsplit(".", 1)[1]) in killed.values()]
            if left:
                problems.append(f"killed doors' watch sockets left: {sorted(left)}")
        finally:
            for c in calls.values():
                c.close()
            server.close()


def a_flood_from_a_refused_peer(problems):
    needs_the_engine()
    count = 16
    with rlogin_folder() as folder:
        server = Server(folder, KYPRAN_RLOGIN_PEERS="10.0.0.0/8")
        try:
            flood = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(count)]
            # Half of them send their handshake, half say nothing: each is
            # answered with its one line and closed, never reset.
            for c in flood[::2]:
                c.sendall(HANDSHAKE)
            answers = []
            for c in flood:
                answers.append(until_closed(c))
                c.close()
            wrong = [a for a in answers if a != REFUSED_LINE]
            if wrong:
                problems.append(f"{len(wrong)} of {count} refused callers got {wrong[0]!r}")
            log = call_log(folder, count)
            if set(log) != {("-", "RLOGIN:127.0.0.1", "refused-peer", "", "")}:
                problems.append(f"CALLS.LOG of the refused calls: {sorted(set(log))}")
            if len(log) != count:
                problems.append(f"{len(log)} call log lines for {count} refused calls")
            if not server.logged(b"KYPRAN_RLOGIN_PEERS=10.0.0.0/8"):
                problems.append(f"the refusal does not name the setting: {server.log[-300:]!r}")
            if folder.read("NODES.LCK") is not None:
                problems.append("a refused peer made NODES.LCK (it claimed a node)")
        finally:
            server.close()


def a_drop_file_door_on_an_rlogin_calls_node(problems):
    needs_the_engine()
    with rlogin_folder() as folder:
        folder.write("LOCAL.CFG", k.door_cfg(drop="DOOR.SYS"))
        folder.write("DOOR.SYS", k.door_sys(port="COM0:", name="Sys Caller", node=1))
        server = Server(folder)
        try:
            with socket.create_connection(("127.0.0.1", server.port)) as call:
                call.sendall(HANDSHAKE)
                if not titled(call):
                    problems.append("the rlogin call got no title")
                # The board chose node 1 for its caller: the door runs as node 1 too.
                with k.Door(folder, "LOCAL.CFG") as door:
                    door.wait_console("continue")
                    listed = who(folder)
                    if len(re.findall(r"^node 1: ", listed, re.M)) != 2:
                        problems.append(f"--who: {listed!r}")
                    door.type(b"\r\rQ\r")
                    if door.wait_exit() != 0:
                        problems.append("the DOOR.SYS door did not end normally")
                    errors = door.errors()
                    if b"node 1 is held by another door" not in errors:
                        problems.append(f"the SysOp was not told: {errors[-300:]!r}")
                log = (folder.read("CALLS.LOG") or b"").decode("cp437")
                if not re.search(r"node=1 line=LOCAL minutes=\d+ end=normal node-shared=yes "
                                 r"caller=Sys Caller\r\n", log):
                    problems.append(f"CALLS.LOG does not say the node was shared: {log!r}")
            # A DOOR.SYS door holds its node: an rlogin call passes over it.
            with k.Door(folder, "LOCAL.CFG") as door:
                door.wait_console("continue")
                call_is_node(server, folder, 2, "the rlogin call beside the DOOR.SYS door",
                             problems)
                door.type(b"\r\rQ\r")
                door.wait_exit()
        finally:
            server.close()


def settings_that_cannot_work(problems):
    needs_the_engine()
    cases = [
        ("KYPRAN_RLOGIN_PEERS", "127.0.0.1,"),
        ("KYPRAN_RLOGIN_PEERS", "127.0.0.1, ,::1"),
        ("KYPRAN_RLOGIN_SECRET", ""),
        ("KYPRAN_RLOGIN_SECRET", "gate\tpass"),
        ("KYPRAN_RLOGIN_SECRET", "g" * 257),
    ]
    for name, value in cases:
        with rlogin_folder() as folder:
            server = Server(folder, **{name: value})
            try:
                with socket.create_connection(("127.0.0.1", server.port)) as c:
                    c.sendall(HANDSHAKE)
                    got = until_closed(c)
                what = f"{name}={value[:20]!r}"
                if got != NOT_SET_UP:
                    problems.append(f"{what}: the caller got {got[:120]!r}")
                end = time.monotonic() + k.WAIT
                while folder.read("DPERR.LOG") is None and time.monotonic() < end:
                    time.sleep(0.05)
                entries = k.LOG_LINE.findall(folder.read("DPERR.LOG") or b"")
                if entries != [(b"64", b"0")]:
                    problems.append(f"{what}: DPERR.LOG {entries}")
                if not server.logged(f"could not start: {name}=".encode()):
                    problems.append(f"{what}: the SysOp's line: {server.log[-300:]!r}")
                if value.startswith("gate") and value.encode() in server.log:
                    problems.append(f"{what}: the secret is in the log")
            finally:
                server.close()


def a_listening_socket_on_standard_input(problems):
    with rlogin_folder() as folder, socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        run = subprocess.run([k.program(), "--rlogin", "DOOR.CFG"], cwd=os.fspath(folder),
                             env=k.door_env(), stdin=listener.fileno(),
                             stdout=subprocess.DEVNULL, capture_output=False,
                             stderr=subprocess.PIPE, timeout=60)
        if b"the engine must accept each connection" not in run.stderr:
            problems.append(f"standard error: {run.stderr[-300:]!r}")
        # No connection, no call: nothing in the call log.
        if folder.read("CALLS.LOG") is not None:
            problems.append(f"CALLS.LOG: {folder.read('CALLS.LOG')!r}")


def as_nobody():
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def nodes_lck_of_another_user_and_an_unwritable_folder(problems):
    needs_the_engine()
    needs_root()
    # Another user's NODES.LCK in a shared folder: refused with its owner named.
    with rlogin_folder() as folder:
        folder.write("NODES.LCK", b"")
        os.chown(folder.join("NODES.LCK"), NOBODY, NOBODY)
        server = Server(folder)
        try:
            with socket.create_connection(("127.0.0.1", server.port)) as c:
                c.sendall(HANDSHAKE)
                got = until_closed(c)
            if not got.startswith(b"\0This door server cannot take your call now"):
                problems.append(f"another user's NODES.LCK: the caller got {got[:120]!r}")
            want = (rf"NODES.LCK belongs to \S+ \(uid {NOBODY}\), not to the door's user "
                    rf"\S+ \(uid 0\)").encode()
            if not server.logged(b"NODES.LCK belongs to") or not re.search(want, server.log):
                problems.append(f"another user's NODES.LCK: {server.log[-400:]!r}")
        finally:
            server.close()
    # A folder the door's user cannot write: the folder and the user named.
    with rlogin_folder() as folder:
        os.chmod(folder.join("."), 0o755)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        engine = subprocess.Popen(
            ["systemd-socket-activate", "--inetd", "-a", "-l", f"127.0.0.1:{port}",
             *as_nobody(), k.program(), "--rlogin", "DOOR.CFG"],
            cwd=os.fspath(folder), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        try:
            end = time.monotonic() + k.WAIT
            conn = None
            while conn is None and time.monotonic() < end:
                try:
                    conn = socket.create_connection(("127.0.0.1", port))
                except ConnectionRefusedError:
                    time.sleep(0.05)
            if conn is None:
                raise k.Failure("systemd-socket-activate did not listen")
            with conn:
                conn.sendall(HANDSHAKE)
                got = until_closed(conn)
            if not got.startswith(b"\0This door server cannot take your call now"):
                problems.append(f"an unwritable folder: the caller got {got[:120]!r}")
        finally:
            engine.terminate()
            log = engine.communicate(timeout=10)[1]
        want = (rf"NODES.LCK in the door's folder {re.escape(os.path.realpath(folder.join('.')))}"
                rf" cannot be opened or made by the door's user \S+ \(uid {NOBODY}\)").encode()
        if not re.search(want, log):
            problems.append(f"an unwritable folder: {log[-400:]!r}")
        if b"RLOGIN.CFG" in log or b"configuration file" in log:
            problems.append(f"an unwritable folder blames the configuration: {log[-400:]!r}")


def root_lists_another_users_door(problems):
    needs_the_engine()
    needs_root()
    with k.call_folder() as folder:
        os.chmod(folder.join("."), 0o777)
        folder.write("DOOR.SYS", k.door_sys(port="COM0:", name="Nobodys Caller", node=3))
        for name in os.listdir(folder.join(".")):
            os.chown(folder.join(name), NOBODY, NOBODY)
        def become_nobody():
            # The SysOp's terminal is the door user's, as a board's would be.
            os.fchown(1, NOBODY, NOBODY)
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        with k.Door(folder, "DOOR.CFG", preexec_fn=become_nobody) as door:
            door.wait_console("continue")
            listed = who(folder)
            if not re.search(r"^node 3: Nobodys Caller, LOCAL", listed, re.M):
                problems.append(f"root's --who: {listed!r}")
            other = who(folder, "setpriv", "--reuid=65533", "--regid=65533", "--clear-groups")
            if "1 door runs there as another user" not in other:
                problems.append(f"another user's --who: {other!r}")
            door.type(b"\r\rQ\r")
            door.wait_exit()
        empty = who(folder)
        if f"No door can be watched in {os.path.realpath(folder.join('.'))}: no door runs" \
                not in empty:
            problems.append(f"--who with no door: {empty!r}")


if __name__ == "__main__":
    sys.exit(k.run_checks([silent_connections_hold_no_node, ended_doors_clear_their_marks,
                           a_flood_from_a_refused_peer,
                           a_drop_file_door_on_an_rlogin_calls_node, settings_that_cannot_work,
                           a_listening_socket_on_standard_input,
                           nodes_lck_of_another_user_and_an_unwritable_folder,
                           root_lists_another_users_door]))
