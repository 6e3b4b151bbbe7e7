#!/usr/bin/env python3
"""Callers on today's boards: a DOOR32.SYS call over a TCP socket with the
inetutils telnet client in a pseudo-terminal (its UTF-8 screen read by pyte),
a modern terminal on a pseudo-terminal under KYPRAN_TERMINAL=utf8, raw TCP
clients with telnet off (the bytes of a call on a socket pair exactly) and on
(the offer, then the same bytes with 255 doubled), and the DOOR32.SYS files
and settings that start-up refuses.

Usage: test_line_telnet.py PATH_TO_KYPRAN
"""
import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import zlib

import kypranlib as k

# The door's offer: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL and DO BINARY,
# DO TERMINAL-TYPE, DO NAWS.
OFFER = bytes([255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0, 255, 253, 24, 255, 253, 31])
# A listing whose name holds byte 255 (a no-break space in code page 437).
SEED_255 = ("NO\u00a0BREAK BBS", "OMAHA", "NE", "402", "555-0144", "04-05-1993")


def door32_sys(comm="2", handle="3", minutes="45", emulation="1"):
    lines = [comm, handle, "38400", "Test Board 1.0", "17", "Pat Caller", "pat", "30", minutes,
             emulation, "2"]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def use_door32(folder, text):
    folder.write("DOOR.CFG", k.door_cfg(drop="DOOR32.SYS"))
    folder.write("DOOR32.SYS", text)


def tcp_pair():
    """(client end, door's end) of a TCP connection over the loopback."""
    with socket.create_server(("127.0.0.1", 0)) as listener:
        client = socket.create_connection(listener.getsockname())
        door_end, _ = listener.accept()
    return client, door_end


# --- an added listing typed on a UTF-8 terminal ---------------------------

# "café boarX", Backspace (delete, 127), "d": stored as code page 437.
TYPED_NAME = "café boarX".encode() + b"\x7fd"
STORED = b"CAF\x82 BOARD".ljust(25) + b"BOULDER    CO720555-0100"


def utf8_call():
    """The whole call as a UTF-8 caller types it."""
    steps = list(k.CALL)
    for i, (keys, name, shown, hidden) in enumerate(steps):
        if keys.startswith(b"new board\r"):
            steps[i] = (TYPED_NAME + b"\r" + b"\r".join(s.encode() for s in k.NEW[1:4]) + b"\r",
                        name, ["WHAT IS THE NAME OF THE BBS?  café board",
                               "WHAT IS THE AREA CODE?  720"], ["X"])
        elif name == "confirmation":
            steps[i] = (keys, name, ["   BBS NAME: CAFé BOARD", "PHONENUMBER: 555-0100"], hidden)
        elif name == "listing view":
            steps[i] = (keys, name, ["|  CAFé BOARD", "|  FIRST LIGHT BBS"], hidden)
    return steps


FAREWELL = (b"Q\r", "goodbye",
            ["« Closing Door and Returning to " + k.BBS_NAME + " .... »", "Meeeooooowwwwww!"], [])


def check_utf8_listing(folder, problems):
    data = folder.read("BBS.DAT") or b""
    seeds = b"".join(k.record(*s) for s in k.SEEDS)
    if not data.startswith(seeds) or data[len(seeds):len(seeds) + 49] != STORED:
        problems.append(f"BBS.DAT: {data[len(seeds):]!r}")
    if len(data) != len(seeds) + k.RECORD or b"\xff" in data:
        problems.append(f"BBS.DAT is {len(data)} bytes: {data[len(seeds):]!r}")
    for name in ("BULL1.BBS", "BULL1.SCR"):
        bulletin = folder.read(name) or b""
        if b"CAF\x82 BOARD" not in bulletin or b"\xff" in bulletin:
            problems.append(f"{name}: {bulletin[:300]!r}")
    if folder.read("DPERR.LOG") is not None:
        problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")


def check_clean_screen(door, problems):
    """No telnet byte and no undecodable byte ever drawn."""
    screen = door.line.screen()
    for bad in ("\ufffd", "ÿ", "û", "ý"):
        if bad in screen.flat():
            problems.append(f"the caller's screen shows {bad!r}:\n{screen.dump()}")


def finish_utf8_call(door, steps, problems):
    """The rest of a UTF-8 caller's call to the goodbye: every screen right
    and nothing stray drawn."""
    for step in steps:
        k.show(door, step)
    k.show(door, FAREWELL, mirror=False)
    code = door.wait_exit()
    if code != 0:
        problems.append(f"exit code {code}")
    check_clean_screen(door, problems)


# --- the inetutils telnet client ------------------------------------------

class TelnetClient:
    """`telnet 127.0.0.1 PORT` on a pseudo-terminal of its own; the door gets
    the accepted socket (and the Door the client's terminal)."""

    def __init__(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.master, slave = k._pty()
        env = k.door_env("xterm")
        self.proc = subprocess.Popen(["telnet", "127.0.0.1", str(listener.getsockname()[1])],
                                     stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True)
        os.close(slave)
        listener.settimeout(k.WAIT)
        self.door_end, _ = listener.accept()
        listener.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def telnet_door(folder, client):
    use_door32(folder, door32_sys(handle="3"))
    return k.Door(folder, "DOOR.CFG", line="fd", line_encoding="utf-8", modern=True,
                  sockets=(client.master, client.door_end), relays=[client.proc.pid])


def telnet_client_call(problems):
    with k.call_folder() as folder:
        with TelnetClient() as client, telnet_door(folder, client) as door:
            k.show(door, k.CALL[0])
            # The screen was cleared: the client's own greeting is gone.
            if door.line.contains("Escape character"):
                problems.append("the title did not clear the screen:\n" +
                                door.line.screen().dump())
            finish_utf8_call(door, utf8_call()[1:], problems)
        check_utf8_listing(folder, problems)


def telnet_hang_up(problems):
    with k.call_folder() as folder:
        with TelnetClient() as client, telnet_door(folder, client) as door:
            k.show(door, k.CALL[0])
            client.proc.send_signal(signal.SIGKILL)
            code = door.wait_exit()
            if code != 0:
                problems.append(f"exit code {code}")
            if not door.console.contains("Carrier Dropped"):
                problems.append("no carrier-lost exit:\n" + door.describe())


# --- a modern terminal on a pseudo-terminal -------------------------------

def utf8_terminal_on_pty(problems):
    with k.call_folder() as folder:
        with k.Door(folder, "DOOR.CFG", line="pty", env={"KYPRAN_TERMINAL": "utf8"},
                    line_encoding="utf-8", modern=True) as door:
            finish_utf8_call(door, utf8_call(), problems)
        check_utf8_listing(folder, problems)


# --- raw TCP clients: the bytes of a call -----------------------------------

RAW_CALL = [
    (b"", "title", ["WELCOME"], []),
    (b"\r", "credits", ["VANDREL BBS LISTINGS"], []),
    (b"\r", "menu", [k.MENU], []),
    (b"V\r", "listing view", ["BBS NAME", "BREAK BBS", k.CONTINUE], []),
    (b"\r", "menu", [k.MENU], []),
    (b"Q\r", "goodbye", ["Meeeooooowwwwww!"], []),
]


def raw_stream(problems, door32=None, env=None):
    """Every byte the caller receives over the call; door32: the DOOR32.SYS
    comm type over a TCP socket, else DOOR.SYS on a local socket pair."""
    with k.call_folder() as folder:
        folder.write("BBS.DAT", folder.read("BBS.DAT") + k.record(*SEED_255))
        if door32 is None:
            folder.write("DOOR.SYS", k.door_sys(screen_length=24))
            sockets = None
        else:
            use_door32(folder, door32_sys(comm=door32))
            sockets = tcp_pair()
        with k.Door(folder, "DOOR.CFG", line="fd", env=env, sockets=sockets) as door:
            for step in RAW_CALL:
                k.show(door, step, mirror=False)
            code = door.wait_exit()
            if code != 0:
                problems.append(f"exit code {code}")
            return door.line.bytes()


def first_difference(a, b):
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return f"at byte {n} of {len(a)}/{len(b)}: {a[max(0, n - 40):n + 40]!r} / " \
           f"{b[max(0, n - 40):n + 40]!r}"


def raw_clients(problems):
    pair = raw_stream(problems)
    if b"\xff" not in pair:
        problems.append("the listing view sent no byte 255")
    for name, comm, env, expected in [
            ("telnet off", "2", {"KYPRAN_TELNET": "off"}, pair),
            ("serial comm type on a TCP socket, telnet off", "1", {"KYPRAN_TELNET": "off"}, pair),
            ("telnet on", "2", None, OFFER + pair.replace(b"\xff", b"\xff\xff")),
    ]:
        got = raw_stream(problems, door32=comm, env=env)
        if got != expected:
            problems.append(f"{name}: {first_difference(got, expected)}")


# --- the goodbye handed back pushed ------------------------------------------

SIOCOUTQNSD = 0x894B  # bytes of a TCP socket's send queue not yet sent


def goodbye_pushed(problems):
    """The board keeps the caller's TCP socket after the door: once the door
    has ended, every byte of its goodbye has left the socket (none is held
    back for more that would follow), and the caller has them all."""
    with k.call_folder() as folder:
        use_door32(folder, door32_sys())
        client, door_end = tcp_pair()
        board = door_end.dup()  # the board's own hold on the call
        try:
            with k.Door(folder, "DOOR.CFG", line="fd", sockets=(client, door_end),
                        env={"KYPRAN_TELNET": "off"}) as door:
                k.to_main_menu(door)
                door.send(b"Q\r")
                # Looked at as soon as the door has ended: a byte held back
                # would leave only with the caller's next acknowledgement,
                # which may be delayed for tens of milliseconds.
                ended = os.pidfd_open(door.proc.pid)
                try:
                    select.select([ended], [], [], k.WAIT)
                finally:
                    os.close(ended)
                unsent = struct.unpack("i", fcntl.ioctl(board.fileno(), SIOCOUTQNSD,
                                                        b"\0" * 4))[0]
                board.close()  # the board hangs up: the caller's side reads to its end
                code = door.wait_exit()
                if code != 0:
                    problems.append(f"exit code {code}")
                if unsent != 0:
                    problems.append(f"{unsent} bytes of the goodbye still unsent after the door")
                door.wait_line(b"Meeeooooowwwwww!\r\n")
        finally:
            board.close()


# --- a client that sends a compression marker --------------------------------

def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def compressed_stream(problems):
    """IAC SB COMPRESS2 IAC SE and 63 KiB of deflate data (about 64 MiB
    inflated) at once on connecting: the door inflates none of it and holds
    a few KiB while it waits for the terminal type, so its peak memory at the
    title is that of an ordinary call."""
    flood = bytes([255, 250, 86, 255, 240]) + zlib.compress(bytes(64 << 20), 9)[:63 << 10]
    peaks = {}
    for name, first in [("ordinary", b""), ("compressed", flood)]:
        with k.call_folder() as folder:
            use_door32(folder, door32_sys())
            with k.Door(folder, "DOOR.CFG", line="fd", sockets=tcp_pair()) as door:
                if first:
                    door.send(first)
                door.wait_line(b"WELCOME")
                peaks[name] = peak_memory_kib(door.proc.pid)
                door.hang_up()
                door.wait_exit()
    if peaks["compressed"] - peaks["ordinary"] > 8 << 10:
        problems.append(f"peak memory {peaks['compressed']} KiB with the marker, "
                        f"{peaks['ordinary']} KiB without")


# --- refused at start-up ---------------------------------------------------

class Descriptor:
    """An open descriptor handed to the door as its line, in place of a socket."""

    def __init__(self, fd):
        self.fd = fd

    def detach(self):
        return self.fd


def refused_starts(problems):
    good = door32_sys()
    lines = good.split(b"\r\n")
    # The folder is the call's own, named where the message is checked.
    drop = "drop file DOOR32.SYS in {folder}, named on line 4 of configuration file DOOR.CFG: "
    cases = [
        ("ten lines", b"\r\n".join(lines[:10]) + b"\r\n", None, 62, 3,
         drop + "it has 10 lines; a DOOR32.SYS has 11"),
        ("comm type 3", door32_sys(comm="3"), None, 64, 3,
         drop + 'line 1 is "3": the comm type must be 0 (local), 1 (serial) or 2 (telnet)'),
        ("handle not a number", door32_sys(handle="sock"), None, 52, 3,
         drop + 'line 2 is "sock": the caller\'s handle must be a descriptor number'),
        ("minutes not a number", door32_sys(minutes="lots"), None, 64, 3,
         drop + 'line 9 is "lots": it must be a whole number'),
        ("handle not open", door32_sys(handle="9"), None, 52, 7,
         "the caller's line, descriptor 9, named by the drop file: not open: the board must "
         "leave the descriptor on line 2 of the DOOR32.SYS open"),
        # /dev/null as descriptor 3: telnet negotiation must not go into it.
        ("telnet handle not a socket", good, None, 75, 7,
         "the caller's line, descriptor 3, named by the drop file: not a socket, as comm type 2 "
         "(telnet) on line 1 of the DOOR32.SYS says"),
        ("unknown terminal", good, {"KYPRAN_TERMINAL": "vt52"}, 64, 0,
         "KYPRAN_TERMINAL=vt52: expected bbs, ansi or utf8"),
        ("unknown telnet setting", good, {"KYPRAN_TELNET": "maybe"}, 64, 0,
         "KYPRAN_TELNET=maybe: expected on or off"),
    ]
    for name, text, env, code, location, told in cases:
        sockets = None
        if code == 75:
            ours, other = socket.socketpair()
            other.close()
            sockets = (ours, Descriptor(os.open(os.devnull, os.O_RDWR)))
        with k.call_folder() as folder:
            use_door32(folder, text)
            with k.Door(folder, "DOOR.CFG", line="fd", env=env, sockets=sockets) as door:
                status = door.wait_exit()
                log = folder.read("DPERR.LOG") or b""
                want = f"KYPRAN ERROR {code} at line {location} ".encode()
                if status != 0 or not log.startswith(want) or log.count(b"\n") != 1:
                    problems.append(f"{name}: exit {status}, DPERR.LOG {log!r}")
                errors = door.errors().decode("utf-8", "replace")
                told_here = told.replace("{folder}", os.path.realpath(folder.path))
                want = f"kypran: could not start: {told_here}"
                if want not in errors or f"(error {code} at location {location};" not in errors:
                    problems.append(f"{name}: the SysOp was not told {want!r}: {errors!r}")
                if door.line.bytes():
                    problems.append(f"{name}: the caller was sent {door.line.bytes()[:80]!r}")


if __name__ == "__main__":
    sys.exit(k.run_checks([telnet_client_call, telnet_hang_up, utf8_terminal_on_pty, raw_clients,
                           goodbye_pushed, compressed_stream, refused_starts]))
