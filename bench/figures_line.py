"""Figures on the caller's line: processor time and wakeups while waiting at
a prompt, echo latency, the listing view and the cost of drawing the SysOp's
screen.
"""
import os
import select
import shutil
import subprocess
import time

from harness import (CONTINUE_PROMPT, BenchError, Drainer, Pty, bench_door_cfg, bench_door_sys,
                     cpu_ns, door_env, kill, median, now, percentile, read_some, spawn,
                     write_database, write_files)
from report import Row
from sessions import Baseline, LocalPtyDoor, ModemDoor, free_folder, wait_quiet
import stream

PAGE_LENGTH = 22  # DOOR.SYS line 21 holds 24


def modem_folder(ctx, name, records):
    folder = free_folder(ctx.work, name)
    write_files(folder, {"DOOR.CFG": bench_door_cfg(), "DOOR.SYS": bench_door_sys(24)})
    write_database(os.path.join(folder, "BBS.DAT"), records)
    return folder


# --- processor time while waiting at a prompt ---

def waiting_cpu(ctx):
    folder = modem_folder(ctx, "waiting", 0)
    local_folder = free_folder(ctx.work, "waiting-local")
    seconds = ctx.wait_seconds
    results = {"local": [], "modem": [], "base": []}
    for rnd in range(ctx.rounds):
        ctx.log(f"  waiting at a prompt, round {rnd + 1}/{ctx.rounds} ({seconds:.0f} s)")
        local = LocalPtyDoor(ctx.kypran, local_folder)
        modem = ModemDoor(ctx.kypran, folder, sysop_terminal=True)
        base = Baseline([ctx.baseline("echo")])
        sessions = [local, modem, base]
        try:
            modem.expect(CONTINUE_PROMPT)
            local_screen = wait_quiet(local.ptys() + modem.ptys())[0]
            if CONTINUE_PROMPT not in local_screen:
                raise BenchError("LOCAL on a pty never showed the title's prompt")
            drainer = Drainer(local.ptys() + modem.ptys() + base.ptys())
            procs = {"local": local.proc, "modem": modem.proc, "base": base.proc}
            start = {k: cpu_ns(p.pid) for k, p in procs.items()}
            t0 = now()
            time.sleep(seconds)
            spent = {k: cpu_ns(p.pid) - start[k] for k, p in procs.items()}
            wall = now() - t0
            drainer.close()
            for k in procs:
                if procs[k].poll() is not None:
                    raise BenchError(f"{k} ended while waiting")
                results[k].append(spent[k] / 1e9 / wall * 100)
        finally:
            for s in sessions:
                s.close()
    rows = []
    base = median(results["base"])
    for key, label in [("local", "CPU waiting at a prompt, LOCAL on a pty"),
                       ("modem", "CPU waiting at a prompt, modem on a pty pair")]:
        door = median(results[key])
        rows.append(Row(label, door, base, "% core", target="<= 0.01% of one core",
                        met=door <= 0.01, ratio=None,
                        note=f"{seconds:.0f} s; rounds " + ", ".join(f"{v:.4f}" for v in results[key])))
    return rows


# --- wakeups while waiting at a prompt ---

def sleeps(pid):
    """How often every thread of the process has gone to sleep so far (its
    voluntary context switches): each wakeup ends one sleep."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


class Strace:
    """strace attached to a running process, writing the calls named to a file."""

    def __init__(self, pid, calls, path):
        self.path = path
        self.proc = subprocess.Popen(["strace", "-e", "trace=" + ",".join(calls), "-o", path,
                                      "-p", str(pid)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline()
        if b"attached" not in line:
            self.proc.kill()
            raise BenchError("strace could not attach: " + line.decode(errors="replace"))

    def lines(self):
        """Stops tracing; the calls seen, one line each."""
        self.proc.send_signal(2)
        self.proc.wait(timeout=30)
        self.proc.stderr.close()
        with open(self.path, errors="replace") as f:
            return [line for line in f if "(" in line and not line.startswith("+++")]


def per_second(counts, seconds):
    return [c / seconds for c in counts]


def wakeups(ctx):
    """Wakeups of the door at an idle prompt, alone and with kypran --watch
    attached, counted from /proc; the floor is a process blocked until its
    next deadline (the echo baseline, blocked reading its line)."""
    local_folder = free_folder(ctx.work, "wakeups-local")
    folder = modem_folder(ctx, "wakeups", 0)
    seconds = ctx.wait_seconds
    traced = shutil.which("strace") is not None
    keys = ["local", "modem", "base", "watched", "watcher"]
    results = {k: [] for k in keys}
    channel_calls = []
    for rnd in range(ctx.rounds):
        ctx.log(f"  wakeups at a prompt, round {rnd + 1}/{ctx.rounds} (2 x {seconds:.0f} s)")
        local = LocalPtyDoor(ctx.kypran, local_folder)
        modem = ModemDoor(ctx.kypran, folder, sysop_terminal=True)
        base = Baseline([ctx.baseline("echo")])
        watcher_pty = Pty()
        watcher = None
        drainer = None
        try:
            modem.expect(CONTINUE_PROMPT)
            if CONTINUE_PROMPT not in wait_quiet(local.ptys() + modem.ptys())[0]:
                raise BenchError("LOCAL on a pty never showed the title's prompt")
            drainer = Drainer(local.ptys() + modem.ptys() + base.ptys())
            procs = {"local": local.proc, "modem": modem.proc, "base": base.proc}
            start = {k: sleeps(p.pid) for k, p in procs.items()}
            time.sleep(seconds)
            for k, p in procs.items():
                if p.poll() is not None:
                    raise BenchError(f"{k} ended while waiting")
                results[k].append((sleeps(p.pid) - start[k]) / seconds)
            drainer.close()
            drainer = None
            # The SysOp watches the LOCAL door from another terminal.
            watcher = spawn([ctx.kypran, "--watch"], cwd=local_folder,
                            env=door_env(), stdin=watcher_pty.slave,
                            stdout=watcher_pty.slave)
            shown = wait_quiet(local.ptys() + [watcher_pty])[1]
            if b"Timeleft" not in shown:
                raise BenchError("kypran --watch never showed the door's screen")
            drainer = Drainer(local.ptys() + [watcher_pty])
            start = {"watched": sleeps(local.proc.pid), "watcher": sleeps(watcher.pid)}
            time.sleep(seconds)
            for k, p in (("watched", local.proc), ("watcher", watcher)):
                if p.poll() is not None:
                    raise BenchError(f"{k} ended while waiting")
                results[k].append((sleeps(p.pid) - start[k]) / seconds)
            if traced:
                trace = Strace(local.proc.pid, ["accept4", "recvfrom", "sendto", "poll"],
                               os.path.join(ctx.work, "wakeups-strace.txt"))
                time.sleep(min(seconds, 10.0))
                channel_calls.append(sum(1 for line in trace.lines()
                                         if not line.startswith("poll")))
        finally:
            if drainer:
                drainer.close()
            if watcher:
                kill(watcher)
            for s in (local, modem, base):
                s.close()
            watcher_pty.close()
    rows = []
    base = median(results["base"])
    by_round = lambda k: "rounds " + ", ".join(f"{v:.3f}" for v in results[k])
    for key, label, target in [
            ("local", "wakeups at an idle prompt, LOCAL on a pty, no watcher", 0.2),
            ("modem", "wakeups at an idle prompt, modem on a pty pair, no watcher", 0.2),
            ("watched", "wakeups at an idle prompt with kypran --watch attached: the door", 0.5),
            ("watcher", "the same: kypran --watch", 0.5)]:
        value = median(results[key])
        rows.append(Row(label, value, base, "/s", target=f"<= {target} a second",
                        met=value <= target, ratio=None,
                        note=f"{seconds:.0f} s of voluntary context switches in /proc; "
                        + by_round(key)))
    if channel_calls:
        calls = median(channel_calls)
        rows.append(Row("watch channel calls (accept4, recvfrom, sendto) at that prompt", calls,
                        0, "calls", target="0 (nothing readable, no frame due)", met=calls == 0,
                        ratio=None, note="strace attached to the watched door for "
                        f"{min(seconds, 10.0):.0f} s after the wakeups were counted"))
    return rows


# --- echo latency ---

def echo_samples(lines, drain, count, gap):
    """One printable byte at a time to each line in turn, the order swapped at
    every key, so that both lines meet the same moments of a noisy machine;
    seconds from each write to its echo, per line."""
    lat = [[] for _ in lines]
    masters = [p.master for p in lines] + [d.master for d in drain]
    for i in range(count):
        deadline = now() + gap
        while (left := deadline - now()) > 0:
            ready, _, _ = select.select(masters, [], [], left)
            for fd in ready:
                read_some(fd)
        key = bytes([ord("a") + i % 26])
        order = range(len(lines)) if i % 2 == 0 else reversed(range(len(lines)))
        for n in order:
            line = lines[n]
            t0 = now()
            line.write(key)
            got = b""
            while key not in got:
                ready, _, _ = select.select(masters, [], [], 5.0)
                if not ready:
                    raise BenchError(f"no echo of {key!r} within 5 s")
                for fd in ready:
                    chunk = read_some(fd)
                    if fd == line.master:
                        got += chunk
            lat[n].append(now() - t0)
    return lat


def echo_latency(ctx):
    folder = modem_folder(ctx, "echo", 0)
    door_p99, base_p99, door_p50, base_p50 = [], [], [], []
    for rnd in range(ctx.rounds):
        ctx.log(f"  echo latency, round {rnd + 1}/{ctx.rounds}")
        door = ModemDoor(ctx.kypran, folder, sysop_terminal=True)
        base = Baseline([ctx.baseline("echo")])
        try:
            door.to_menu()
            wait_quiet(door.ptys())
            lat, base_lat = echo_samples([door.caller, base.line], [door.sysop],
                                         ctx.echo_samples, ctx.echo_gap)
            # A long answer: the menu comes back and the caller quits.
            door.send(b"\r")
            door.to_menu_again()
            door.quit_from_menu()
        finally:
            door.close()
            base.close()
        door_p99.append(percentile(lat, 99))
        door_p50.append(percentile(lat, 50))
        base_p99.append(percentile(base_lat, 99))
        base_p50.append(percentile(base_lat, 50))
    d99, b99 = median(door_p99) * 1e3, median(base_p99) * 1e3
    d50, b50 = median(door_p50) * 1e3, median(base_p50) * 1e3
    return [
        Row("echo latency p99 (SysOp screen on a pty)", d99, b99, "ms",
            target="<= 2x baseline p99 + 1 ms", met=d99 <= 2 * b99 + 1.0,
            note=f"{ctx.echo_samples} keys {ctx.echo_gap * 1e3:.0f} ms apart per round, door and "
            "baseline key by key; p99 by round " +
            ", ".join(f"{d * 1e3:.2f}/{b * 1e3:.2f}" for d, b in zip(door_p99, base_p99))),
        Row("echo latency p50", d50, b50, "ms", target="(information)", met=None),
    ]


# --- the listing view, headless and with the SysOp's screen drawn ---

def terminal_fds(pid, path):
    """The door's descriptors of the terminal at path (its standard ones and
    the one it draws its frames through)."""
    fds = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                fds.append(int(fd))
        except OSError:
            pass
    return fds


def run_view(ctx, folder, sysop_terminal, preload=None, trace=None):
    """Seconds from V at the menu to the continue prompt under the listing,
    the bytes the caller got, and for a SysOp's terminal: how long after the
    caller's prompt its last bytes came, and whether they showed the prompt.
    With trace (a file's path), the writes of the view are traced there,
    and their lines with the door's descriptors of the SysOp's terminal are
    returned instead of the SysOp's figures."""
    os.sync()
    door = ModemDoor(ctx.kypran, folder, sysop_terminal, preload)
    tracer = None
    try:
        door.to_menu()
        if sysop_terminal:
            wait_quiet(door.ptys())
        if trace:
            fds = terminal_fds(door.proc.pid, door.sysop.path)
            tracer = Strace(door.proc.pid, ["write"], trace)
        start = door.at
        door.reader.side.clear()
        t0 = now()
        door.send(b"V\rN\r")
        t1 = door.expect(CONTINUE_PROMPT, timeout=300)
        got = bytes(door.reader.data[start:door.at])
        sysop = None
        if sysop_terminal:
            end = now() + 0.3
            while now() < end:
                door.reader.pump(0.02)
            lag = max(0.0, door.reader.side_at - t1)
            sysop = (lag, CONTINUE_PROMPT in door.reader.side, len(door.reader.side))
        if tracer:
            traced = now() - t0
            sysop = (tracer.lines(), fds, traced)
            tracer = None
        door.send(b"\r")
        door.to_menu_again()
        door.quit_from_menu()
    finally:
        if tracer:
            tracer.lines()
        door.close()
    return t1 - t0, got, sysop


def run_floor(ctx, mode, pieces_path, preload=None):
    os.sync()
    base = Baseline([ctx.baseline("view"), mode], [pieces_path], preload)
    try:
        t0 = now()
        base.line.write(b"V")
        t1, _ = base.reader.until(CONTINUE_PROMPT, timeout=300)
        got = bytes(base.reader.data)
        base.finish()
    finally:
        base.close()
    return t1 - t0, got


# What each timed run of the view is: the door (a SysOp's terminal drawn or
# not, modem lines or not) or a floor (its mode, modem lines or not).
VIEW_RUNS = {
    "door": ("door", False, False),
    "lines": ("floor", "lines", False),
    "modem": ("door", False, True),
    "status": ("floor", "pieces", True),
    "pieces": ("floor", "pieces", False),
    "drawn": ("door", True, False),
}
PAIRED = ("door", "drawn")


def listing_view(ctx):
    n = ctx.view_records
    folder = modem_folder(ctx, "view", n)
    with open(os.path.join(folder, "BBS.DAT"), "rb") as f:
        expected = stream.view_stream(f.read(), PAGE_LENGTH)
    ctx.log("  listing view: a first run to take the door's byte stream")
    _, got, _ = run_view(ctx, folder, False)
    notes = []
    diff = stream.first_difference(got, expected)
    if diff >= 0:
        notes.append(f"door's stream differs from the expected one at byte {diff}")
        ctx.log("  WARNING: " + notes[-1])
    pieces_path = os.path.join(ctx.work, "view-pieces.bin")
    with open(pieces_path, "wb") as f:
        f.write(stream.pieces_file(got))
    count = len(stream.pieces(got))
    lines = got.count(b"\n") + 1
    times = {k: [] for k in VIEW_RUNS}
    lags, shown, drawn_bytes = [], [], []
    # The drawn and the headless view run as a pair, one straight after the
    # other, which first turning every round: their ratio is taken pair by
    # pair, so that the load of the moment weighs on both alike.
    order = [k for k in VIEW_RUNS if k not in PAIRED] + [PAIRED]
    for rnd in range(ctx.rounds):
        ctx.log(f"  listing view, round {rnd + 1}/{ctx.rounds}")
        turned = order[rnd % len(order):] + order[:rnd % len(order)]
        runs = []
        for group in turned:
            runs.extend((group if rnd % 2 == 0 else group[::-1]) if group == PAIRED else [group])
        for which in runs:
            kind, how, modem = VIEW_RUNS[which]
            preload = ctx.modem_lines if modem else None
            if kind == "floor":
                t, floor_got = run_floor(ctx, how, pieces_path, preload)
                if floor_got != got:
                    raise BenchError(f"the {how} floor's stream is not the door's")
            else:
                t, door_got, sysop = run_view(ctx, folder, how, preload)
                if door_got != got:
                    raise BenchError("the door's stream changed between runs" +
                                     (" (modem lines)" if modem else ""))
                if sysop is not None:
                    lags.append(sysop[0])
                    shown.append(sysop[1])
                    drawn_bytes.append(sysop[2])
            times[which].append(t)
    frames = writes = None
    if shutil.which("strace"):
        ctx.log("  listing view: one more drawn run under strace, to count its writes")
        _, _, (calls, fds, traced) = run_view(ctx, folder, True,
                                              trace=os.path.join(ctx.work, "view-strace.txt"))
        # A frame at most every 20 ms, and one before each wait.
        frames = traced / 0.020 + 1
        writes = sum(1 for c in calls if any(c.startswith(f"write({fd},") for fd in fds))
    m = {k: median(v) * 1e3 for k, v in times.items()}
    paired = median([d / h for d, h in zip(times["drawn"], times["door"])])
    by_round = lambda a, b: ", ".join(f"{x * 1e3:.0f}/{y * 1e3:.0f}"
                                      for x, y in zip(times[a], times[b]))
    return [
        Row(f"listing view {n:,} records, pty caller, vs one write per line", m["door"],
            m["lines"], "ms", target="<= 2x floor", met=m["door"] <= 2 * m["lines"],
            note=f"headless; {len(got):,} bytes, {lines:,} lines, {count:,} pieces; door/floor "
            f"by round {by_round('door', 'lines')}" + ("; " + "; ".join(notes) if notes else "")),
        Row(f"listing view {n:,} records, modem lines, vs a status read and a write per "
            "piece", m["modem"], m["status"], "ms", target="<= 1.5x floor",
            met=m["modem"] <= 1.5 * m["status"],
            note="the pty given modem lines by a preloaded library, in the door and the floor "
            f"alike; door/floor by round {by_round('modem', 'status')}"),
        Row("listing view, pty caller, vs a status read and a write per piece", m["door"],
            m["pieces"], "ms", target="(information)", met=None,
            note="the earlier baseline: the door's own pieces, one write each"),
        Row("listing view, SysOp screen drawn on an 80x25 pty, vs headless", m["drawn"],
            m["door"], "ms", target="<= 1.1x headless", met=paired <= 1.1, ratio=paired,
            note="baseline column: the same view headless, run next to each drawn run (the "
            "ratio: the median of the pairs' ratios); the SysOp's terminal got "
            f"{median(drawn_bytes) / 1024:,.0f} KiB; drawn/headless by round "
            f"{by_round('drawn', 'door')}"),
    ] + ([] if frames is None else [
        Row("writes to the SysOp's terminal per frame of the drawn view", writes / frames,
            1, "writes", target="<= 1 (one write per frame)", met=writes <= frames,
            ratio=None, note=f"strace on one drawn run: {writes} writes to the terminal in "
            f"{traced * 1e3:.0f} ms from V, room for {frames:.0f} frames of 20 ms"),
    ]) + [
        Row("SysOp terminal's last bytes after the caller's prompt", max(lags) * 1e3, None, "ms",
            target="within a frame (~20 ms), prompt shown", ratio=None,
            met=max(lags) <= 0.020 and all(shown),
            note=f"the worst of {len(lags)} runs; the prompt drawn on the SysOp's terminal in "
            f"{sum(shown)} of them"),
    ]
