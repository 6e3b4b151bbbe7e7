#!/usr/bin/env python3
"""The door server: `kypran --rlogin DOOR.CFG` started for each connection by
systemd-socket-activate --inetd (the inetd-style engine), called by Debian's
rlogin client in a tmux pane (the caller's terminal): a whole call named by
-l, two calls at once on two nodes seen by --who, board tags (and the name
BOARDS.CFG gives one in the goodbye), a refused peer and secret, a
malformed and a silent handshake and names of blanks or C1 bytes from a raw
client, and the window made taller during the view.

Usage: test_rlogin.py PATH_TO_KYPRAN
"""
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import kypranlib as k
from test_console import Tmux

MINUTES = 30
CALL_LOG = re.compile(
    rb"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d node=(\d+|-) line=(\S+) minutes=\d+ end=(\S+)"
    rb"(?: board=(\S+))? caller=([^\r\n]*)\r\n")


class Server:
    """systemd-socket-activate listening on a free loopback port, starting one
    door per connection in folder with the given settings."""

    def __init__(self, folder, **settings):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        args = ["systemd-socket-activate", "--inetd", "-a", "-l", f"127.0.0.1:{self.port}"]
        for name, value in {"KYPRAN_MINUTES": str(MINUTES), **settings}.items():
            args += ["-E", f"{name}={value}"]
        args += [k.program(), "--rlogin", "DOOR.CFG"]
        self.proc = subprocess.Popen(args, cwd=folder, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.log = b""
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        end = time.monotonic() + k.WAIT
        while b"Listening on" not in self.log:
            if time.monotonic() > end or self.proc.poll() is not None:
                self.close()
                raise k.Failure(f"systemd-socket-activate did not listen: {self.log!r}")
            time.sleep(0.02)

    def _read(self):
        for line in self.proc.stderr:
            self.log += line

    def logged(self, text, timeout=k.WAIT):
        """True once the servers' and doors' standard error holds text (it
        comes through a pipe and a thread, after the call's other traces)."""
        end = time.monotonic() + timeout
        while text not in self.log:
            if time.monotonic() > end or self.proc.poll() is not None:
                return text in self.log
            time.sleep(0.02)
        return True

    def rlogin(self, folder, name, rows=30):
        """The rlogin client in a pane of its own, calling as name."""
        quoted = "'" + name.replace("'", "'\\''") + "'"
        return Tmux(folder, f"rlogin -l {quoted} -p {self.port} 127.0.0.1", rows=rows)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


def call_log(folder, count, timeout=k.WAIT):
    """The call log's lines once it has count of them: (node, line, end, board, caller)."""
    end = time.monotonic() + timeout
    while True:
        lines = CALL_LOG.findall(folder.read("CALLS.LOG") or b"")
        if len(lines) >= count or time.monotonic() > end:
            return [tuple(f.decode("cp437") for f in line) for line in lines]
        time.sleep(0.05)


def needs_the_parts():
    for tool in ("rlogin", "systemd-socket-activate", "tmux"):
        if shutil.which(tool) is None:
            k.skip(f"{tool} is not installed (scripts/install-deps test)")


def keys_of(data):
    """tmux send-keys argument lists for a caller's keys: Enter for each CR."""
    groups = []
    for i, part in enumerate(data.replace(b"\r\n", b"\r").split(b"\r")):
        if i:
            groups.append(["Enter"])
        if part:
            groups.append(["-l", part.decode()])
    return groups


def step(pane, data, texts, what):
    for keys in keys_of(data):
        pane.keys(*keys)
    if texts:
        pane.wait_for(what, lambda: all(t in pane.text() for t in texts))


def rlogin_folder(records=None):
    folder = k.Folder()
    folder.write("DOOR.CFG", k.door_cfg(drop="NOT-READ.SYS"))
    folder.write("BBS.DAT", records if records is not None else
                 b"".join(k.record(*s) for s in k.SEEDS))
    return folder


def started(pane):
    """The client reached the door: its title is on the caller's screen."""
    text = pane.text()
    if "Permission denied" in text or "rresvport" in text:
        k.skip("the rlogin client needs a privileged port here: " + text.strip()[:200])
    return "WELCOME" in text and "continue" in text


def whole_call_named_by_l(problems):
    needs_the_parts()
    with rlogin_folder() as folder:
        server = Server(folder)
        pane = server.rlogin(folder, "Ann Caller")
        try:
            pane.wait_for("the title", lambda: started(pane))
            who = k.run_program(folder, "--who").stdout.decode()
            if not re.search(rf"node 1: Ann Caller, RLOGIN 127\.0\.0\.1, {MINUTES - 1} minutes",
                             who):
                problems.append(f"--who: {who!r}")
            for keys, name, shown, _ in k.CALL[1:] + [k.GOODBYE]:
                step(pane, keys, shown, name)
            log = call_log(folder, 1)
            if log != [("1", "RLOGIN:127.0.0.1", "normal", "", "Ann Caller")]:
                problems.append(f"CALLS.LOG: {log}")
            k.check_stored_call(folder, problems)
            if folder.strays():
                problems.append(f"stray files: {folder.strays()}")
        finally:
            pane.close()
            server.close()


def two_calls_with_board_tags(problems):
    needs_the_parts()
    with rlogin_folder() as folder:
        server = Server(folder)
        first = server.rlogin(folder, "[HL]Ann Caller")
        second = None
        try:
            first.wait_for("the first title", lambda: started(first))
            second = server.rlogin(folder, "[Night Owl] Bob Caller")
            second.wait_for("the second title", lambda: started(second))
            who = k.run_program(folder, "--who").stdout.decode()
            for node, name in (("1", "Ann Caller"), ("2", "Bob Caller")):
                if not re.search(rf"node {node}: {name}, RLOGIN 127\.0\.0\.1, {MINUTES - 1} min",
                                 who):
                    problems.append(f"--who has no node {node} for {name}: {who!r}")
            # Both callers hang up.
            first.close()
            second.close()
            log = sorted(call_log(folder, 2))
            want = [("1", "RLOGIN:127.0.0.1", "carrier-lost", "HL", "Ann Caller"),
                    ("2", "RLOGIN:127.0.0.1", "carrier-lost", "Night:Owl", "Bob Caller")]
            if log != want:
                problems.append(f"CALLS.LOG: {log}")
        finally:
            first.close()
            if second:
                second.close()
            server.close()


def refused_peer_and_secret(problems):
    needs_the_parts()
    cases = [
        ({"KYPRAN_RLOGIN_PEERS": "10.0.0.0/8, fd00::/8"}, "refused-peer", "",
         "This door server takes no calls from 127.0.0.1."),
        # The client-user name is this machine's user, not the secret.
        ({"KYPRAN_RLOGIN_SECRET": "gate-pass"}, "refused-secret", "Ann Caller",
         "This door server does not know your board."),
    ]
    for settings, why, caller, text in cases:
        with rlogin_folder() as folder:
            server = Server(folder, **settings)
            pane = server.rlogin(folder, "Ann Caller")
            try:
                pane.wait_for(f"{why}: the one line",
                              lambda: started(pane) or text in pane.text())
                log = call_log(folder, 1)
                # Refused before any node was claimed.
                if log != [("-", "RLOGIN:127.0.0.1", why, "", caller)]:
                    problems.append(f"{why}: CALLS.LOG: {log}")
                if not server.logged(f"ended before it began: {why}".encode()):
                    problems.append(f"{why}: the door's log: {server.log[-300:]!r}")
                if "WELCOME" in pane.text():
                    problems.append(f"{why}: the door's title was shown")
            finally:
                pane.close()
                server.close()
    # The right secret from a gateway lets its caller in.
    with rlogin_folder() as folder:
        server = Server(folder, KYPRAN_RLOGIN_SECRET="gate-pass")
        try:
            with socket.create_connection(("127.0.0.1", server.port)) as c:
                c.sendall(b"\0gate-pass\0[HL]Ann Caller\0ansi/2400\0")
                got = receive_until(c, b"continue")
                if not got.startswith(b"\0") or b"WELCOME" not in got:
                    problems.append(f"the right secret: {got[:200]!r}")
            log = call_log(folder, 1)
            if log != [("1", "RLOGIN:127.0.0.1", "carrier-lost", "HL", "Ann Caller")]:
                problems.append(f"the right secret: CALLS.LOG: {log}")
        finally:
            server.close()


def board_named_in_the_goodbye(problems):
    """BOARDS.CFG names the board a tag stands for: its caller's goodbye
    returns to it, not to line 1's name."""
    needs_the_parts()
    with rlogin_folder() as folder:
        folder.write("BOARDS.CFG", b"# tag name\r\nHL   Harbour Light\r\nNO Night Owl\r\n")
        server = Server(folder)
        try:
            with socket.create_connection(("127.0.0.1", server.port)) as c:
                c.sendall(b"\0gate\0[hl]Ann Caller\0ansi/2400\0")
                got = receive_until(c, b"continue")
                for key, marker in ((b"\r", b"continue"), (b"\r", b"COMMAND"),
                                    (b"Q\r", b"Meeeooooowwwwww!")):
                    mark = len(got)
                    c.sendall(key)
                    got += receive_until(c, marker)
                    if marker not in got[mark:]:
                        problems.append(f"no {marker!r} after {key!r}: {got[-300:]!r}")
                        return
            goodbye = re.sub(rb"\x1b\[[0-9;]*m", b"", got[got.rfind(b"Closing Door"):])
            if not goodbye.startswith(b"Closing Door and Returning to Harbour Light ...."):
                problems.append(f"the goodbye: {goodbye[:120]!r}")
        finally:
            server.close()


def receive_until(conn, marker, timeout=k.WAIT):
    conn.settimeout(0.2)
    got = b""
    end = time.monotonic() + timeout
    while marker not in got and time.monotonic() < end:
        try:
            data = conn.recv(65536)
        except socket.timeout:
            continue
        except ConnectionError:
            break
        if not data:
            break
        got += data
    return got


def malformed_and_silent_handshakes(problems):
    needs_the_parts()
    seeds = b"".join(k.record(*s) for s in k.SEEDS)
    # A malformed one is closed at once, well before the 10 s a silent one gets.
    for name, first_bytes, why, limit in (("malformed", b"GET / HTTP/1.0\r\n\r\n",
                                           "bad-handshake", 8.0),
                                          ("silent", b"", "no-handshake", 10.0 + k.WAIT)):
        with rlogin_folder() as folder:
            server = Server(folder)
            try:
                with socket.create_connection(("127.0.0.1", server.port)) as c:
                    start = time.monotonic()
                    c.sendall(first_bytes)
                    got = receive_until(c, b"\xff-never", timeout=limit + 2)
                    took = time.monotonic() - start
                if got:
                    problems.append(f"{name}: the door sent {got[:100]!r}")
                if took > limit:
                    problems.append(f"{name}: closed after {took:.1f}s")
                log = call_log(folder, 1)
                if log != [("-", "RLOGIN:127.0.0.1", why, "", "")]:
                    problems.append(f"{name}: CALLS.LOG: {log}")
                if folder.read("BBS.DAT") != seeds or folder.read("DPERR.LOG") is not None:
                    problems.append(f"{name}: BBS.DAT or DPERR.LOG changed")
            finally:
                server.close()


def names_of_blanks_and_c1_bytes(problems):
    """A server-user name of blanks is refused as an empty one is; a C1 byte
    of a name (0x9B, CSI) reaches CALLS.LOG as \\x9B."""
    needs_the_parts()
    # A broken handshake is refused before any node is claimed.
    for name, handshake, why, caller, node in (
            ("blanks", b"\0gate\0   \0ansi/2400\0", "bad-handshake", "", "-"),
            ("C1", b"\0gate\0Ann\x9b2J\0ansi/2400\0", "carrier-lost", "Ann\\x9B2J", "1")):
        with rlogin_folder() as folder:
            server = Server(folder)
            try:
                with socket.create_connection(("127.0.0.1", server.port)) as c:
                    c.sendall(handshake)
                    got = receive_until(c, b"WELCOME" if why != "bad-handshake" else b"\xff-never",
                                        timeout=5)
                if why == "bad-handshake" and got:
                    problems.append(f"{name}: the door sent {got[:100]!r}")
                log = call_log(folder, 1)
                if log != [(node, "RLOGIN:127.0.0.1", why, "", caller)]:
                    problems.append(f"{name}: CALLS.LOG: {log}")
            finally:
                server.close()


def window_made_taller_in_the_view(problems):
    needs_the_parts()
    with rlogin_folder(k.records(200)) as folder:
        server = Server(folder)
        pane = server.rlogin(folder, "Ann Caller", rows=30)
        try:
            pane.wait_for("the title", lambda: started(pane))
            step(pane, b"\r", ["VANDREL BBS LISTINGS"], "the credits")
            step(pane, b"\r", ["COMMAND"], "the menu")
            step(pane, b"V\r", ["onstop"], "the view's first pause")
            first = shown_boards(pane)
            told = received_by_door(server.port)
            pane.resize(80, 50)
            # The client tells the new size in 12 bytes, ahead of the next key.
            pane.wait_for("the new window size at the door",
                          lambda: received_by_door(server.port) >= told + 12)
            step(pane, b"\r", [], "")
            pane.wait_for("the view's second pause",
                          lambda: pane.text().count("onstop") == 1 and
                          max(shown_boards(pane), default=0) > max(first))
            second = shown_boards(pane)
            # 30 rows: a page of 28 lines; 50 rows: of 48.
            if max(first) > 28:
                problems.append(f"the first page went to board {max(first)}")
            if max(second) - max(first) < 40:
                problems.append(f"the taller window's page: boards {min(second)} to "
                                f"{max(second)} after {max(first)}")
            if "ÿÿss" in pane.text() or "\x1a" in pane.text():
                problems.append("the window's message reached the screen")
        finally:
            pane.close()
            server.close()


def received_by_door(port):
    """The bytes the door's end of the one connection to port has received
    (the kernel's count, read or not)."""
    out = subprocess.run(["ss", "-tinH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    counts = re.findall(r"bytes_received:(\d+)", out)
    if len(counts) != 1:
        raise k.Failure(f"not one connection to port {port}: {out!r}")
    return int(counts[0])


def shown_boards(pane):
    return [int(n) for n in re.findall(r"BOARD (\d{6})", pane.text())]


if __name__ == "__main__":
    sys.exit(k.run_checks([whole_call_named_by_l, two_calls_with_board_tags,
                           refused_peer_and_secret, board_named_in_the_goodbye,
                           malformed_and_silent_handshakes, names_of_blanks_and_c1_bytes,
                           window_made_taller_in_the_view]))
