"""Figures of telnet calls on a DOOR32.SYS TCP socket over the loopback: the
start-up with a client that refuses the terminal type and one that answers,
the listing view with a bbs and a utf8 caller, and an added listing over a
large BBS.DAT. Each floor writes the same bytes the door sent to a socket of
its own, one write per line.
"""
import bisect
import os
import re
import select
import shutil
import socket
import subprocess
import threading
import time

import figures_files
from harness import (ADD_CALL_KEYS, CONTINUE_PROMPT, MENU_PROMPT_END, RECORD, BenchError,
                     door_cfg, door_env, kill, kill_group, median, now, write_database,
                     write_files)
from report import Row
from sessions import free_folder

WONT_TTYPE = bytes([255, 252, 24])
# WILL TERMINAL-TYPE and its answer at once, as a client that answers the offer.
ANSWERS = bytes([255, 251, 24, 255, 250, 24, 0]) + b"ANSI" + bytes([255, 240])
OFFER_SIZE = 18
STARTUP_SLACK_S = 0.050
VIEW_RATIO = 1.5


class Client:
    """The caller's end of a TCP connection, read in a thread; the door's end
    is far (handed to the program under test, then closed here)."""

    def __init__(self):
        with socket.create_server(("127.0.0.1", 0)) as listener:
            self.sock = socket.create_connection(listener.getsockname())
            self.far, _ = listener.accept()
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = bytearray()
        self.ends, self.times = [], []  # the end offset and arrival time of each read
        self.lock = threading.Lock()
        self.closed = threading.Event()
        # The marker until() waits for, looked for by the reader as bytes come.
        self.marker, self.marker_from, self.marker_end = None, 0, None
        self.marker_seen = threading.Event()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                break
            t = now()
            with self.lock:
                self.data += chunk
                self.ends.append(len(self.data))
                self.times.append(t)
                if self.marker is not None:
                    self._look_for_marker()
        self.closed.set()
        self.marker_seen.set()

    def _look_for_marker(self):
        # Only what arrived since the last look (and the bytes before it a
        # marker may start in) is searched.
        i = self.data.find(self.marker, self.marker_from)
        if i >= 0:
            self.marker_end = i + len(self.marker)
            self.marker = None
            self.marker_seen.set()
        else:
            self.marker_from = max(self.marker_from, len(self.data) - len(self.marker) + 1)

    def handed_over(self):
        self.far.close()

    def send(self, data):
        self.sock.sendall(data)

    def arrival(self, offset):
        """When the byte before offset arrived."""
        with self.lock:
            return self.times[bisect.bisect_left(self.ends, offset)]

    def until(self, marker, start=0, timeout=300.0):
        """The arrival time of marker's end after start, and that end's offset.

        The reader thread looks for the marker as the bytes come, and this
        waits on an event: a wait that polled would take the interpreter's
        lock from the reader every millisecond, so the reader would take the
        bytes later and in fewer, larger reads (and the sender would do more
        of the loopback's work) than in a floor's run, which waits for its
        floor's exit."""
        with self.lock:
            self.marker, self.marker_from, self.marker_end = marker, start, None
            self.marker_seen.clear()
            self._look_for_marker()
        self.marker_seen.wait(timeout)
        with self.lock:
            end, self.marker = self.marker_end, None
        if end is None:
            raise BenchError(f"no {marker!r} within {timeout}s; last bytes "
                             f"{bytes(self.data[-120:])!r}")
        return self.arrival(end), end

    def first_data(self, timeout=30.0):
        """The arrival time of the first byte that is not telnet negotiation."""
        deadline = now() + timeout
        while True:
            with self.lock:
                at = first_data_offset(bytes(self.data))
            if at is not None:
                return self.arrival(at + 1)
            if now() > deadline or self.closed.is_set():
                raise BenchError(f"no data byte within {timeout}s")
            time.sleep(0.0005)

    def bytes(self):
        with self.lock:
            return bytes(self.data)

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()
        self.far.close()


_COMMAND = re.compile(rb"\xff[\xfb-\xfe].|\xff\xfa.*?\xff\xf0|\xff[^\xff]", re.S)


def first_data_offset(data):
    at = 0
    while at < len(data):
        m = _COMMAND.match(data, at)
        if m:
            at = m.end()
        elif data[at] == 255:
            return None if at + 1 >= len(data) else at  # IAC IAC, or a command cut short
        else:
            return at
    return None


def telnet_folder(ctx, name, records):
    folder = free_folder(ctx.work, name)
    write_files(folder, {"DOOR.CFG": door_cfg("Bench Board", drop="DOOR32.SYS",
                                              ansi_bulletin="BULL.SCR",
                                              plain_bulletin="BULL.BBS")})
    write_database(os.path.join(folder, "BBS.DAT"), records)
    return folder


def start_door(ctx, folder, client, terminal=None, prefix=()):
    handle = client.far.fileno()
    lines = ["2", str(handle), "38400", "Bench Board", "17", "Pat Caller", "pat", "30", "60",
             "1", "2"]
    write_files(folder, {"DOOR32.SYS": "".join(s + "\r\n" for s in lines).encode()})
    env = door_env({"KYPRAN_TERMINAL": terminal} if terminal else None)
    proc = subprocess.Popen([*prefix, ctx.kypran, "DOOR.CFG"], cwd=folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=[handle], start_new_session=True)
    client.handed_over()
    return proc


def start_floor(ctx, client, args):
    handle = client.far.fileno()
    proc = subprocess.Popen([ctx.baseline("socket_lines"), args[0], str(handle)] + args[1:],
                            stdout=subprocess.PIPE, pass_fds=[handle], start_new_session=True)
    if proc.stdout.readline().strip() != b"ready":
        kill(proc)
        raise BenchError("the socket floor did not start")
    client.handed_over()
    return proc


def finish(proc, client, what, timeout=600.0):
    """Waits for the program's end, at the moment it ends: a wait with a
    timeout polls at up to 50 ms apart (Popen.wait), which would round a
    timed run up to its next poll. A watchdog kills it after timeout."""
    timed_out = threading.Event()

    def expire():
        timed_out.set()
        kill_group(proc.pid)

    watchdog = threading.Timer(timeout, expire)
    watchdog.start()
    try:
        code = proc.wait()
    finally:
        watchdog.cancel()
    if timed_out.is_set():
        raise BenchError(f"{what} still running after {timeout}s")
    client.closed.wait(10)
    if code != 0:
        raise BenchError(f"{what} ended with exit code {code}")


def interleaved(ctx, label, runs):
    """Each run's times over the rounds, the order turned by one every round;
    a run returns its time in seconds and checks what it got itself."""
    times = {k: [] for k in runs}
    order = list(runs)
    for rnd in range(ctx.rounds):
        ctx.log(f"  {label}, round {rnd + 1}/{ctx.rounds}")
        turn = rnd % len(order)
        for which in order[turn:] + order[:turn]:
            times[which].append(runs[which]())
    return times


# --- start-up ---

def startup_once(ctx, folder, which):
    client = Client()
    proc = None
    try:
        t0 = now()
        if which == "floor":
            proc = start_floor(ctx, client, ["offer"])
            t1, _ = client.until(bytes([12]))
        else:
            proc = start_door(ctx, folder, client)
            client.send(WONT_TTYPE if which == "refusing" else ANSWERS)
            t1 = client.first_data()
        return t1 - t0
    finally:
        if proc is not None:
            kill(proc)
            if proc.stdout:
                proc.stdout.close()
        client.close()


def startup(ctx):
    folder = telnet_folder(ctx, "telnet-startup", 3)
    times = {"refusing": [], "answering": [], "floor": []}
    order = list(times)
    for rnd in range(ctx.rounds):
        ctx.log(f"  telnet start-up, round {rnd + 1}/{ctx.rounds}")
        for _ in range(ctx.start_runs):
            for which in order:
                times[which].append(startup_once(ctx, folder, which))
            order = order[1:] + order[:1]
    m = {k: median(v) * 1e3 for k, v in times.items()}
    return [
        Row("start-up over telnet to the title's first byte, client refusing TERMINAL-TYPE "
            "(WONT), vs a client that answers", m["refusing"], m["answering"], "ms",
            target="<= +50 ms", met=m["refusing"] - m["answering"] <= STARTUP_SLACK_S * 1e3,
            note=f"{len(times['refusing'])} starts each, interleaved"),
        Row("start-up over telnet, client that answers, vs the offer plus one byte",
            m["answering"], m["floor"], "ms", target="(information; keep)", met=None,
            note="the floor: a C program that writes the 18-byte offer and one byte"),
    ]


# --- the listing view ---

def view_once(ctx, folder, terminal):
    os.sync()
    client = Client()
    proc = None
    try:
        proc = start_door(ctx, folder, client, terminal)
        client.send(WONT_TTYPE)
        _, at = client.until(CONTINUE_PROMPT)
        client.send(b"\r")
        _, at = client.until(CONTINUE_PROMPT, at)
        client.send(b"\r")
        _, at = client.until(MENU_PROMPT_END, at)
        t0 = now()
        client.send(b"V\rN\r")
        t1, end = client.until(CONTINUE_PROMPT, at)
        got = client.bytes()[at:end]
        client.send(b"\r")
        client.until(MENU_PROMPT_END, end)
        client.send(b"Q\r")
        finish(proc, client, "the door")
        return t1 - t0, got
    finally:
        if proc is not None:
            kill(proc)
        client.close()


def lines_floor_once(ctx, stream_path, wait, mode="lines"):
    os.sync()
    client = Client()
    proc = None
    try:
        proc = start_floor(ctx, client, [mode, stream_path] + (["wait"] if wait else []))
        t0 = now()
        if wait:
            client.send(b"V")
        finish(proc, client, "the socket floor")
        t1 = client.arrival(len(client.bytes()))
        return t1 - t0, client.bytes()
    finally:
        if proc is not None:
            kill(proc)
            proc.stdout.close()
        client.close()


def listing_view(ctx):
    n = ctx.view_records
    folder = telnet_folder(ctx, "telnet-view", n)
    rows = []
    for terminal in ("bbs", "utf8"):
        ctx.log(f"  telnet view ({terminal}): a first run to take the door's byte stream")
        _, got = view_once(ctx, folder, terminal)
        path = os.path.join(ctx.work, f"telnet-view-{terminal}.bin")
        with open(path, "wb") as f:
            f.write(got)
        def door():
            t, again = view_once(ctx, folder, terminal)
            if again != got:
                raise BenchError("the door's telnet stream changed between runs")
            return t

        def floor(mode):
            t, floor_got = lines_floor_once(ctx, path, wait=True, mode=mode)
            if floor_got != got:
                raise BenchError("the socket floor's stream is not the door's")
            return t

        times = interleaved(ctx, f"telnet view ({terminal})", {
            "door": door, "floor": lambda: floor("chunks"), "lines": lambda: floor("lines"),
            "plain": lambda: floor("plain")})
        d, f = median(times["door"]) * 1e3, median(times["floor"]) * 1e3
        per_line = median(times["lines"]) * 1e3
        plain = median(times["plain"]) * 1e3
        lines = got.count(b"\n")
        rows.append(Row(f"listing view {n:,} records over telnet, {terminal} terminal, vs the "
                        "same bytes in 64 KiB writes on a socket", d, f, "ms",
                        target=f"<= {VIEW_RATIO}x floor", met=d <= VIEW_RATIO * f,
                        note=f"{len(got):,} bytes, {lines:,} lines; door/floor by "
                        "round " + ", ".join(f"{a * 1e3:.0f}/{b * 1e3:.0f}"
                                             for a, b in zip(times["door"], times["floor"])) +
                        "; floor: TCP_NODELAY, each write pushed, as the door"))
        rows.append(Row(f"listing view over telnet, {terminal} terminal, vs one write per line "
                        "(TCP_NODELAY, MSG_MORE between lines)", d, per_line, "ms",
                        target="(information)", met=None))
        rows.append(Row(f"listing view over telnet, {terminal} terminal, vs plain write() per "
                        "line (Nagle on)", d, plain, "ms", target="(information)", met=None))
    shutil.rmtree(folder, ignore_errors=True)
    return rows


# --- an added listing ---

def add_once(ctx, folder, count):
    os.truncate(os.path.join(folder, "BBS.DAT"), count * RECORD)
    os.sync()
    client = Client()
    proc = None
    try:
        t0 = now()
        proc = start_door(ctx, folder, client)
        client.send(WONT_TTYPE + ADD_CALL_KEYS)
        finish(proc, client, "the door's add call")
        t1 = now()
        size = os.path.getsize(os.path.join(folder, "BBS.DAT"))
        if size != (count + 1) * RECORD:
            raise BenchError(f"the door's add call stored nothing (BBS.DAT {size} bytes)")
        return t1 - t0, client.bytes()
    finally:
        if proc is not None:
            kill(proc)
        client.close()


def door_sends(ctx, folder, count):
    """The door's writes to the socket in one add call, counted under strace."""
    strace = shutil.which("strace")
    if not strace:
        return None
    os.truncate(os.path.join(folder, "BBS.DAT"), count * RECORD)
    trace = os.path.join(ctx.work, "telnet-add.trace")
    client = Client()
    try:
        handle = client.far.fileno()
        proc = start_door(ctx, folder, client, prefix=[strace, "-f", "-qq", "-o", trace, "-e",
                                                       "trace=write,sendto"])
        client.send(WONT_TTYPE + ADD_CALL_KEYS)
        finish(proc, client, "the traced add call")
    finally:
        client.close()
    text = open(trace).read()
    return len(re.findall(rf"^(?:\d+ +)?(?:sendto|write)\({handle},", text, re.M))


def add_listing(ctx):
    rows = []
    sync_folder = figures_files.door_syncs_folder(ctx)
    for count in [s for s in ctx.sizes if s >= figures_files.TARGET_SIZE]:
        folder = telnet_folder(ctx, f"telnet-add-{count}", count)
        floor_folder = free_folder(folder, "floor")
        record = os.path.join(floor_folder, "RECORD")
        stream_path = os.path.join(floor_folder, "STREAM")
        try:
            ctx.log(f"  add over telnet {count:,}: a first run to take the door's byte stream")
            _, got = add_once(ctx, folder, count)
            with open(stream_path, "wb") as f:
                f.write(got)
            shutil.copyfile(os.path.join(folder, "BBS.DAT"), os.path.join(floor_folder, "BBS.DAT"))
            with open(os.path.join(folder, "BBS.DAT"), "rb") as f:
                f.seek(count * RECORD)
                with open(record, "wb") as out:
                    out.write(f.read())

            def door():
                t, door_got = add_once(ctx, folder, count)
                if door_got != got:
                    raise BenchError("the door's telnet stream changed between runs")
                return t

            def line():
                t, floor_got = lines_floor_once(ctx, stream_path, wait=False)
                if floor_got != got:
                    raise BenchError("the socket floor's stream is not the door's")
                return t

            times = interleaved(ctx, f"add over telnet {count:,}", {
                "door": door,
                "bulletins": lambda: figures_files.floor_bulletins(ctx, floor_folder, count, record,
                                                                   sync_folder)[0],
                "line": line})
            sends = door_sends(ctx, folder, count)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        d = median(times["door"])
        f = median(times["bulletins"]) + median(times["line"])
        lines = got.count(b"\n") + (not got.endswith(b"\n"))
        rows.append(Row(f"add a listing over telnet (DOOR32.SYS socket), {count:,} records, vs "
                        "durable floor + one write per line on a socket", d * 1e3, f * 1e3, "ms",
                        target=f"<= {figures_files.FLOOR_RATIO}x",
                        met=d <= figures_files.FLOOR_RATIO * f,
                        note=f"{len(got):,} bytes to the caller in {lines:,} lines; the door "
                        f"wrote them in {sends if sends is not None else '?'} sends; floor "
                        f"bulletins {median(times['bulletins']) * 1e3:.0f} ms + line "
                        f"{median(times['line']) * 1e3:.0f} ms"))
    return rows
