"""Figures of the door server: one door per rlogin connection, started by
systemd-socket-activate --inetd -a as the sample unit's socket does, beside a
C floor started the same way that answers the handshake with the door's
title (baselines/rlogin_title.c). A new call's time to the title with calls
held, the held doors' wakeups and CPU per arrival, their memory, calls
accepted a second, and adds at once against adds in a row.
"""
import os
import resource
import shutil
import socket
import subprocess
import threading
import time

from harness import (CONTINUE_PROMPT, RECORD, BenchError, door_cfg, kill, median, now,
                     write_database, write_files)
from report import Row
from sessions import free_folder

HANDSHAKE = b"\0gateway\0Pat Caller\0ansi/38400\0"
ARRIVAL_RATIO = 1.3
ADD_RATIO = 1.1
ADDS_AT_ONCE = 16
TIMEOUT = 120.0


def receive_until(conn, marker, got=b"", timeout=TIMEOUT):
    """Reads until marker is in what came; a blocking socket with a timeout
    waits in poll(), so descriptors above 1,024 are fine."""
    conn.settimeout(timeout)
    while marker not in got:
        try:
            data = conn.recv(1 << 16)
        except (socket.timeout, ConnectionError):
            data = b""
        if not data:
            raise BenchError(f"no {marker!r} from the server; last bytes {got[-120:]!r}")
        got += data
    return got


class Server:
    """systemd-socket-activate on a free loopback port, one program per
    connection in folder."""

    def __init__(self, argv, folder, env):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        args = ["systemd-socket-activate", "--inetd", "-a", "-l", f"127.0.0.1:{self.port}"]
        for name, value in env.items():
            args += ["-E", f"{name}={value}"]
        self.proc = subprocess.Popen(args + argv, cwd=folder, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
        line = self.proc.stderr.readline()
        if b"Listening on" not in line:
            kill(self.proc)
            raise BenchError(f"systemd-socket-activate did not listen: {line!r}")
        threading.Thread(target=self._drain, daemon=True).start()
        self.held = []

    def _drain(self):
        for _ in self.proc.stderr:
            pass

    def children(self):
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                return [int(p) for p in f.read().split()]
        except FileNotFoundError:
            return []

    def call(self, marker):
        """A new call, read to the end of marker; returns the connection, the
        seconds from connect to the marker and the bytes after the handshake."""
        t0 = now()
        c = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c.sendall(HANDSHAKE)
        got = receive_until(c, marker)
        return c, now() - t0, got

    def settle(self, count, timeout=30.0):
        """Waits until count programs run (those of ended calls have gone)."""
        end = now() + timeout
        while len(self.children()) != count:
            if now() > end:
                raise BenchError(f"{len(self.children())} calls running, not {count}")
            time.sleep(0.002)

    def fill(self, count, marker, threads=16):
        """Holds calls up to count, threads of them arriving at once; returns
        calls accepted a second."""
        need = count - len(self.held)
        if need <= 0:
            return None
        lock = threading.Lock()
        left = [need]
        errors = []

        def worker():
            while True:
                with lock:
                    if left[0] == 0 or errors:
                        return
                    left[0] -= 1
                try:
                    c, _, _ = self.call(marker)
                except (OSError, BenchError) as e:
                    errors.append(e)
                    return
                with lock:
                    self.held.append(c)

        t0 = now()
        workers = [threading.Thread(target=worker) for _ in range(min(threads, need))]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        if errors:
            raise BenchError(f"filling to {count} calls: {errors[0]}")
        return need / (now() - t0)

    def close(self):
        for c in self.held:
            c.close()
        self.held = []
        kill(self.proc)


def status_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def wakeups(pids):
    return sum(status_field(p, "voluntary_ctxt_switches") +
               status_field(p, "nonvoluntary_ctxt_switches") for p in pids)


def cpu_ns(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def memory(pids):
    """Median private memory and PSS of the programs, in KiB."""
    private, pss = [], []
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                fields = {line.split(":")[0]: int(line.split()[1])
                          for line in f if line.endswith("kB\n")}
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        private.append(fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0))
        pss.append(fields.get("Pss", 0))
    return median(private), median(pss)


def why_not(calls=0):
    """Why the server's figures cannot run here, or None; makes room for
    calls connections here and in the server (the caller's end and the
    door's) on the way."""
    if not shutil.which("systemd-socket-activate"):
        return "systemd-socket-activate is not installed (package systemd)"
    if not os.path.exists(f"/proc/{os.getpid()}/task/{os.getpid()}/children"):
        return "the kernel has no /proc/PID/task/PID/children"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = calls * 2 + 256
    if soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            return f"only {hard} open files allowed, {want} needed (raise ulimit -Hn)"
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return None


def server_folder(ctx, name, records):
    folder = free_folder(ctx.work, name)
    write_files(folder, {"DOOR.CFG": door_cfg("Bench Board", ansi_bulletin="BULL.SCR",
                                              plain_bulletin="BULL.BBS")})
    write_database(os.path.join(folder, "BBS.DAT"), records)
    return folder


DOOR_ENV = {"KYPRAN_MINUTES": "60", "KYPRAN_RLOGIN_PEERS": "127.0.0.1"}


def held_calls(ctx):
    levels = [0, 256, 1024]
    reason = why_not(2 * max(levels))
    if reason:
        return [Row("door server: arrivals with calls held", None, None, "ms", target="-",
                    met=None, note=f"not run: {reason}")]
    arrivals = 10 if ctx.rounds <= 3 else 20
    folder = server_folder(ctx, "server", 100)
    # The door's title, taken from a first call, is what the floor writes.
    door = Server([ctx.kypran, "--rlogin", "DOOR.CFG"], folder, DOOR_ENV)
    servers = {"door": door}
    try:
        c, _, got = door.call(CONTINUE_PROMPT)
        c.close()
        if not got.startswith(b"\0"):
            raise BenchError(f"the door did not take the handshake: {got[:60]!r}")
        title = os.path.join(ctx.work, "rlogin-title.bin")
        with open(title, "wb") as f:
            f.write(got[1:])
        door.settle(0)
        servers["floor"] = Server([ctx.baseline("rlogin_title"), title], folder, {})
        c, _, floor_got = servers["floor"].call(CONTINUE_PROMPT)
        c.close()
        if floor_got != got:
            raise BenchError("the floor's title is not the door's")
        servers["floor"].settle(0)
        times = {}
        woken, burnt, rates, mem = {}, {}, {}, {}
        for level in levels:
            for which, s in servers.items():
                ctx.log(f"  door server: {which}, holding {level:,} calls")
                rate = s.fill(level, CONTINUE_PROMPT)
                if rate is not None and which not in rates:
                    rates[which] = (rate, level)
                s.settle(level)
            if level and level not in mem:
                mem[level] = {w: memory(s.children()) for w, s in servers.items()}
            held = {w: s.children() for w, s in servers.items()}
            before = {w: (wakeups(p), cpu_ns(p)) for w, p in held.items()}
            for n in range(arrivals):
                order = list(servers) if n % 2 == 0 else list(reversed(servers))
                for which in order:
                    s = servers[which]
                    c, t, _ = s.call(CONTINUE_PROMPT)
                    c.close()
                    s.settle(level)
                    times.setdefault((which, level), []).append(t)
            for w, p in held.items():
                woken[(w, level)] = (wakeups(p) - before[w][0]) / arrivals
                burnt[(w, level)] = (cpu_ns(p) - before[w][1]) / arrivals / 1e6
    finally:
        for s in servers.values():
            s.close()
        shutil.rmtree(folder, ignore_errors=True)
    ms = {k: median(v) * 1e3 for k, v in times.items()}
    rows = []
    for level in levels:
        rows.append(Row(f"door server: a new call's time to the title, {level:,} calls held, "
                        "vs the C floor", ms[("door", level)], ms[("floor", level)], "ms",
                        target="(information)", met=None,
                        note=f"{arrivals} arrivals each, door and floor in turn"))
    top = levels[-1]
    rows.append(Row(f"door server: arrival with {top:,} calls held vs with none",
                    ms[("door", top)], ms[("door", 0)], "ms", target=f"<= {ARRIVAL_RATIO}x",
                    met=ms[("door", top)] <= ARRIVAL_RATIO * ms[("door", 0)],
                    note="both columns are the door's; the floor: "
                    f"{ms[('floor', top)]:.2f} ms against {ms[('floor', 0)]:.2f} ms"))
    for level in levels[1:]:
        w = woken[("door", level)]
        rows.append(Row(f"door server: held doors' wakeups per arrival, {level:,} held",
                        w, woken[("floor", level)], "wakeups", ratio=None,
                        target="0", met=w < 0.5,
                        note=f"context switches of every held program, summed, per arrival "
                        f"({w / level:.2f} per held door); their CPU per arrival "
                        f"{burnt[('door', level)]:.2f} ms, the floor's "
                        f"{burnt[('floor', level)]:.2f} ms"))
    for level, m in sorted(mem.items()):
        rows.append(Row(f"door server: private memory per held call, {level:,} held",
                        m["door"][0], m["floor"][0], "KiB", target="(information)", met=None,
                        note=f"PSS {m['door'][1]:,} KiB against the floor's {m['floor'][1]:,} "
                        "KiB (smaps_rollup, median of the held programs)"))
    rate_door, rate_floor = rates["door"][0], rates["floor"][0]
    rows.append(Row("door server: calls accepted a second, 16 arriving at once",
                    rate_door, rate_floor, "calls/s", target="(information)", met=None,
                    note=f"filling to {rates['door'][1]:,} held calls, to the title"))
    return rows


def add_call(port, n, at_menu, go, done):
    """A caller adding listing n: to the menu, then (once go is set) its
    listing; done[n] is the seconds from the add's keys to the confirmation."""
    c = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    try:
        c.sendall(HANDSHAKE)
        got = receive_until(c, CONTINUE_PROMPT)
        c.sendall(b"\r")
        got = receive_until(c, CONTINUE_PROMPT, got[got.find(CONTINUE_PROMPT) + len(CONTINUE_PROMPT):])
        c.sendall(b"\r")
        receive_until(c, b"COMMAND")
        at_menu.release()
        go.wait()
        answers = (f"ADD BOARD {n:05d}", "DENVER", "CO", "303", f"555-{n % 10000:04d}")
        t0 = now()
        c.sendall(b"A\rY\r" + "\r".join(answers).encode() + b"\rY\r")
        receive_until(c, b"DATABASE UPDATED")
        done[n] = (t0, now())
        c.sendall(b"\rQ\r")
    finally:
        c.close()


def adds(ctx):
    reason = why_not(ADDS_AT_ONCE)
    if reason:
        return [Row("door server: adds at once", None, None, "ms", target="-", met=None,
                    note=f"not run: {reason}")]
    count = min(max(ctx.sizes), 200_000)
    folder = server_folder(ctx, "server-adds", count)
    database = os.path.join(folder, "BBS.DAT")
    server = Server([ctx.kypran, "--rlogin", "DOOR.CFG"], folder, DOOR_ENV)
    serial = 0

    def batch(at_once):
        nonlocal serial
        os.truncate(database, count * RECORD)
        os.sync()
        at_menu, go, done = threading.Semaphore(0), threading.Event(), {}
        calls = []
        for _ in range(ADDS_AT_ONCE):
            serial += 1
            t = threading.Thread(target=add_call, args=(server.port, serial, at_menu, go, done))
            calls.append(t)
            t.start()
            if not at_once:
                at_menu.acquire()
                go.set()
                t.join()
                go.clear()
        if at_once:
            for _ in calls:
                at_menu.acquire()
            go.set()
            for t in calls:
                t.join()
        if len(done) != ADDS_AT_ONCE:
            raise BenchError(f"only {len(done)} of {ADDS_AT_ONCE} adds confirmed")
        size = os.path.getsize(database)
        if size != (count + ADDS_AT_ONCE) * RECORD:
            raise BenchError(f"BBS.DAT holds {size // RECORD - count} new records, "
                             f"not {ADDS_AT_ONCE}")
        server.settle(0)
        spans = list(done.values())
        if at_once:
            return max(b for _, b in spans) - min(a for a, _ in spans)
        return sum(b - a for a, b in spans)

    times = {"at once": [], "in a row": []}
    try:
        for rnd in range(ctx.rounds):
            ctx.log(f"  door server adds {count:,} records, round {rnd + 1}/{ctx.rounds}")
            for which in (("at once", "in a row") if rnd % 2 == 0 else ("in a row", "at once")):
                times[which].append(batch(which == "at once"))
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)
    a, r = median(times["at once"]) * 1e3, median(times["in a row"]) * 1e3
    return [Row(f"door server: {ADDS_AT_ONCE} adds at once vs {ADDS_AT_ONCE} single adds in a "
                f"row, {count:,} records", a, r, "ms", target=f"<= {ADD_RATIO}x",
                met=a <= ADD_RATIO * r,
                note="at once: the first add's keys to the last confirmation; in a row: the sum "
                "of each add's keys to its confirmation; at once/in a row by round " +
                ", ".join(f"{x * 1e3:.0f}/{y * 1e3:.0f}"
                          for x, y in zip(times["at once"], times["in a row"])))]
