"""Figures of whole headless LOCAL runs: the bulletins rebuilt after an added
listing at several sizes of BBS.DAT, the start-up, and the memory of the
SysOp's upkeep commands.
"""
import filecmp
import os
import re
import shutil

from harness import (ADD_CALL_KEYS, RECORD, BenchError, door_cfg, door_env, median, run_timed,
                     write_database, write_files)
from report import Row
from sessions import free_folder

VERSION = "2.1  beta"
MEMORY_SLACK_KIB = 1024  # "the same peak memory": within 1 MiB
LINEAR_SLACK = 1.3       # slope at the big sizes over the slope at the small ones
FLOOR_RATIO = 1.3        # the add call over the durable floor
TARGET_SIZE = 200_000    # from this size on; below it the call's screens weigh more


def door_add_call(ctx, folder, count):
    os.truncate(os.path.join(folder, "BBS.DAT"), count * RECORD)
    t, code, rss = run_timed(ctx.measure, [ctx.kypran, "LOCAL"], cwd=folder, env=door_env(),
                             keys_file=ctx.keys_file(ADD_CALL_KEYS), timeout=600)
    size = os.path.getsize(os.path.join(folder, "BBS.DAT"))
    if code != 0 or size != (count + 1) * RECORD:
        raise BenchError(f"the door's add call failed (exit {code}, BBS.DAT {size} bytes)")
    return t, rss


def floor_bulletins(ctx, folder, count, record, sync_folder):
    """The durable floor: appends the door's listing to a BBS.DAT of count
    records and writes both bulletins with the door's fsyncs and renames."""
    database = os.path.join(folder, "BBS.DAT")
    os.truncate(database, count * RECORD)
    argv = [ctx.baseline("durable_bulletins"), database, record, os.path.join(folder, "PLAIN"),
            os.path.join(folder, "ANSI"), VERSION] + (["--sync-folder"] if sync_folder else [])
    t, code, rss = run_timed(ctx.measure, argv, timeout=600)
    if code != 0:
        raise BenchError(f"the durable bulletins floor failed (exit {code})")
    return t, rss


def stdio_bulletins(ctx, folder):
    """The earlier baseline: both bulletins from the floor's BBS.DAT (one
    listing longer) with buffered stdio, nothing flushed to the disk."""
    t, code, rss = run_timed(ctx.measure, [ctx.baseline("bulletins"),
                              os.path.join(folder, "BBS.DAT"),
                              os.path.join(folder, "STDIO-PLAIN"),
                              os.path.join(folder, "STDIO-ANSI"), VERSION], timeout=600)
    if code != 0:
        raise BenchError(f"the stdio bulletins baseline failed (exit {code})")
    return t, rss


def same_bulletins(door_folder, plain, ansi):
    return (filecmp.cmp(os.path.join(door_folder, "BULL#1.BBS"), plain, shallow=False) and
            filecmp.cmp(os.path.join(door_folder, "BULL#1.SCR"), ansi, shallow=False))


def door_syncs_folder(ctx):
    """Whether the door flushes the bulletins' folder to the disk after a
    rename, seen in one traced add call over a small BBS.DAT; the floor then
    does the same. None when strace is missing (the floor then leaves it out)."""
    strace = shutil.which("strace")
    if not strace:
        return None
    folder = free_folder(ctx.work, "folder-sync")
    write_database(os.path.join(folder, "BBS.DAT"), 100)
    trace = os.path.join(ctx.work, "folder-sync.trace")
    _, code, _ = run_timed(ctx.measure, [strace, "-f", "-y", "-qq", "-o", trace,
                                         "-e", "trace=fsync,fdatasync", ctx.kypran, "LOCAL"],
                           cwd=folder, env=door_env(), keys_file=ctx.keys_file(ADD_CALL_KEYS))
    if code != 0:
        raise BenchError(f"the traced add call failed (exit {code})")
    synced = set(re.findall(r"f(?:data)?sync\(\d+<([^>]*)>\)", open(trace).read()))
    shutil.rmtree(folder, ignore_errors=True)
    return any(os.path.realpath(folder) == os.path.realpath(p) for p in synced)


def bulletins(ctx):
    rows = []
    measured = {}
    sync_folder = door_syncs_folder(ctx)
    sync_note = {True: "the floor syncs the folder after each rename, as the door does",
                 False: "neither the door nor the floor syncs the folder after a rename",
                 None: "strace missing: the floor does not sync the folder"}[sync_folder]
    ctx.log(f"  bulletins: {sync_note}")
    for count in ctx.sizes:
        folder = free_folder(ctx.work, f"bulletins-{count}")
        floor_folder = free_folder(folder, "floor")
        record = os.path.join(floor_folder, "RECORD")
        ctx.log(f"  bulletins: writing a BBS.DAT of {count:,} records")
        write_database(os.path.join(folder, "BBS.DAT"), count)
        times = {"door": [], "floor": [], "stdio": []}
        peaks = {"door": [], "floor": [], "stdio": []}
        order = ["door", "floor", "stdio"]
        try:
            for rnd in range(ctx.rounds):
                ctx.log(f"  bulletins {count:,}, round {rnd + 1}/{ctx.rounds}")
                # The first round runs the door first: the listing it adds is
                # the one the floor adds from then on.
                for which in order[rnd % 3:] + order[:rnd % 3]:
                    if which == "door":
                        t, rss = door_add_call(ctx, folder, count)
                        if rnd == 0:
                            shutil.copyfile(os.path.join(folder, "BBS.DAT"),
                                            os.path.join(floor_folder, "BBS.DAT"))
                            with open(os.path.join(folder, "BBS.DAT"), "rb") as f:
                                f.seek(count * RECORD)
                                with open(record, "wb") as out:
                                    out.write(f.read())
                    elif which == "floor":
                        t, rss = floor_bulletins(ctx, floor_folder, count, record, sync_folder)
                    else:
                        t, rss = stdio_bulletins(ctx, floor_folder)
                    times[which].append(t)
                    peaks[which].append(rss)
                if rnd == 0:
                    for plain, ansi, what in [("PLAIN", "ANSI", "durable floor's"),
                                              ("STDIO-PLAIN", "STDIO-ANSI", "stdio baseline's")]:
                        if not same_bulletins(folder, os.path.join(floor_folder, plain),
                                              os.path.join(floor_folder, ansi)):
                            raise BenchError(f"the {what} bulletins differ from the door's "
                                             f"({count:,} records)")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        d, f, s = (median(times[k]) for k in ("door", "floor", "stdio"))
        measured[count] = (d, max(peaks["door"]), f)
        rounds = ", ".join(f"{a * 1e3:.0f}/{b * 1e3:.0f}" for a, b in zip(times["door"],
                                                                            times["floor"]))
        if count >= TARGET_SIZE:
            target, met = f"<= {FLOOR_RATIO}x durable floor", d <= FLOOR_RATIO * f
        else:
            target, met = f"(information; target from {TARGET_SIZE:,})", None
        rows.append(Row(f"bulletins {count:,} records: add call vs durable floor", d * 1e3,
                        f * 1e3, "ms", target=target, met=met,
                        note=f"whole add call vs the floor's append and two bulletins; {sync_note}; "
                        f"door/floor by round {rounds}"))
        rows.append(Row(f"bulletins {count:,} records: vs stdio baseline (no fsync)", d * 1e3,
                        s * 1e3, "ms", target="(information)", met=None))
        rows.append(Row(f"bulletins {count:,} records: peak RSS", max(peaks["door"]) / 1024,
                        max(peaks["floor"]) / 1024, "MiB", target="(information)", met=None))
    sizes = sorted(measured)
    if len(sizes) >= 3:
        n0, n1, n2 = sizes[:1] + sizes[-2:]

        def slopes(which):
            t0, t1, t2 = (measured[n][which] for n in (n0, n1, n2))
            return (t1 - t0) / (n1 - n0) * 1e6, (t2 - t1) / (n2 - n1) * 1e6

        small, big = slopes(0)
        floor_small, floor_big = slopes(2)
        # The disk's own writeback grows with a file's size: the floor, which
        # does the same fsyncs, shows how much; the door may grow as much.
        disk = max(1.0, floor_big / floor_small)
        rows.append(Row(f"bulletins linear: time per record {n1:,}->{n2:,} vs {n0:,}->{n1:,}",
                        big, small, "us/rec", target=f"<= {LINEAR_SLACK}x the floor's growth",
                        met=big <= LINEAR_SLACK * disk * small,
                        note="both columns are the door's; baseline column: the smaller sizes; "
                        f"the durable floor's time per record grew {floor_big / floor_small:.2f}x "
                        f"({floor_small:.2f} to {floor_big:.2f} us/rec)"))
    if len(sizes) >= 2:
        lo, hi = measured[sizes[0]][1], measured[sizes[-1]][1]
        rows.append(Row(f"bulletins peak RSS at {sizes[-1]:,} vs {sizes[0]:,} records", hi / 1024,
                        lo / 1024, "MiB", target="the same (within 1 MiB)",
                        met=hi - lo <= MEMORY_SLACK_KIB,
                        note="both columns are the door's; baseline column: the smallest size"))
    return rows


UPKEEP_SIZES = (10_000, 200_000)


def upkeep(ctx):
    """Peak memory of the SysOp's --list, --bulletins and --delete at a small
    and a large BBS.DAT: the commands read the file a chunk at a time, so the
    large file must not cost more memory than the small one."""
    folder = free_folder(ctx.work, "upkeep")
    write_files(folder, {"DOOR.CFG": door_cfg("Bench", ansi_bulletin="BULL.SCR",
                                              plain_bulletin="BULL.BBS")})
    rows = []
    try:
        for command in (["--list"], ["--bulletins", "DOOR.CFG"], ["--delete", "1"]):
            rss = {}
            for count in UPKEEP_SIZES:
                ctx.log(f"  upkeep {command[0]}: {count:,} records")
                database = os.path.join(folder, "BBS.DAT")
                write_database(database, count)
                peak = 0
                for _ in range(ctx.rounds):
                    if command[0] == "--delete":
                        write_database(database, count)
                    _, code, kib = run_timed(ctx.measure, [ctx.kypran] + command + [database],
                                             cwd=folder)
                    if code != 0:
                        raise BenchError(f"kypran {command[0]} ended with exit code {code}")
                    peak = max(peak, kib)
                rss[count] = peak
            small, large = rss[UPKEEP_SIZES[0]], rss[UPKEEP_SIZES[-1]]
            rows.append(Row(f"{command[0]} peak RSS at {UPKEEP_SIZES[-1]:,} vs "
                            f"{UPKEEP_SIZES[0]:,} records", large / 1024, small / 1024, "MiB",
                            target="the same (within 1 MiB)",
                            met=large - small <= MEMORY_SLACK_KIB,
                            note="both columns are the door's; baseline column: the small file"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return rows


def startup(ctx):
    folder = free_folder(ctx.work, "startup")
    keys = ctx.keys_file(b"\r\rQ\r")
    door_t, bare_t = [], []
    for rnd in range(ctx.rounds):
        ctx.log(f"  start-up, round {rnd + 1}/{ctx.rounds}")
        for i in range(ctx.start_runs):
            for which in (("door", "bare") if i % 2 == 0 else ("bare", "door")):
                if which == "door":
                    t, code, _ = run_timed(ctx.measure, [ctx.kypran, "LOCAL"], cwd=folder,
                                           env=door_env(), keys_file=keys)
                    if code != 0:
                        raise BenchError(f"kypran LOCAL ended with exit code {code}")
                    door_t.append(t)
                else:
                    t, _, _ = run_timed(ctx.measure, [ctx.baseline("bare")], cwd=folder,
                                        env=door_env(), keys_file=keys)
                    bare_t.append(t)
    d, b = median(door_t) * 1e3, median(bare_t) * 1e3
    return [Row("start-up: kypran LOCAL to its first screen and out", d, b, "ms",
                target="<= baseline + 20 ms", met=d - b <= 20.0,
                note=f"{len(door_t)} runs each; title, credits, menu, goodbye")]


COMMAND_TARGETS = {"--list": 1.5, "--delete": 1.3, "--bulletins": 1.2}


def same_work(folder, door_argv, floor_argv, what, files, stdout, before=None):
    """Runs the door's command and its floor once each and checks that they
    write the same bytes: the named files, and standard output when stdout."""
    import subprocess
    made = {}
    for argv, tag in ((door_argv, "door"), (floor_argv, "floor")):
        if before:
            before()
        out_path = os.path.join(folder, f"stdout.{tag}")
        with open(out_path, "wb") as out:
            code = subprocess.run(argv, cwd=folder, stdout=out, stderr=subprocess.DEVNULL,
                                  timeout=600).returncode
        if code != 0:
            raise BenchError(f"{what}: {argv[0]} ended with exit code {code}")
        for name in files:
            shutil.copyfile(os.path.join(folder, name), os.path.join(folder, f"{name}.{tag}"))
        made[tag] = out_path
    names = list(files) + (["stdout"] if stdout else [])
    for name in names:
        door = made["door"] if name == "stdout" else os.path.join(folder, f"{name}.door")
        floor = made["floor"] if name == "stdout" else os.path.join(folder, f"{name}.floor")
        if not filecmp.cmp(door, floor, shallow=False):
            raise BenchError(f"{what}: the floor's {name} differs from the door's")
        os.remove(door)
        os.remove(floor)


def list_output(ctx, folder, door_argv):
    """A file of --list's bytes, for cat to write: the least any program can
    take to write them, with the page cache as warm as the door has it."""
    import subprocess
    listed = os.path.join(ctx.work, "list-output.txt")
    with open(listed, "wb") as out:
        subprocess.run(door_argv, cwd=folder, stdout=out, stderr=subprocess.DEVNULL,
                       check=True, timeout=600)
    return listed


def commands(ctx):
    """The SysOp's --list, --delete 1 and --bulletins on the largest BBS.DAT,
    against C floors that write the same bytes with the same durability
    (the --delete floor's lock, moves, cut and fsync; the --bulletins floor's
    new files, fsyncs, renames and folder syncs), interleaved."""
    count = max(ctx.sizes)
    folder = free_folder(ctx.work, "commands")
    master = os.path.join(ctx.work, "commands-master.dat")
    database = os.path.join(folder, "BBS.DAT")
    write_files(folder, {"DOOR.CFG": door_cfg("Bench", ansi_bulletin="BULL.SCR",
                                              plain_bulletin="BULL.BBS")})
    ctx.log(f"  commands: writing a BBS.DAT of {count:,} records")
    write_database(master, count)
    shutil.copyfile(master, database)
    floor = ctx.baseline("upkeep")
    # command: the door's argv, the floor's, the files both write, whether
    # their standard output is the same (the --bulletins floor prints no summary)
    runs = {
        "--list": ([ctx.kypran, "--list", "BBS.DAT"], [floor, "list", "BBS.DAT"], (), True),
        "--delete": ([ctx.kypran, "--delete", "1", "BBS.DAT"],
                     [floor, "delete", "1", "BBS.DAT"], ("BBS.DAT",), True),
        "--bulletins": ([ctx.kypran, "--bulletins", "DOOR.CFG", "BBS.DAT"],
                        [ctx.baseline("durable_bulletins"), "BBS.DAT", "-", "BULL.BBS",
                         "BULL.SCR", VERSION, "--sync-folder"], ("BULL.BBS", "BULL.SCR"), False),
    }

    def fresh_database():
        shutil.copyfile(master, database)

    rows = []
    try:
        for command, (door_argv, floor_argv, files, stdout) in runs.items():
            fresh = command == "--delete"
            same_work(folder, door_argv, floor_argv, command, files, stdout,
                      before=fresh_database if fresh else None)
            times = {"door": [], "floor": []}
            argvs = {"door": door_argv, "floor": floor_argv}
            if command == "--list":
                listed = list_output(ctx, folder, door_argv)
                times["cat"], argvs["cat"] = [], [shutil.which("cat"), listed]
            order = list(times)
            for rnd in range(ctx.rounds):
                ctx.log(f"  commands {command} {count:,}, round {rnd + 1}/{ctx.rounds}")
                for which in order[rnd % len(order):] + order[:rnd % len(order)]:
                    if fresh:
                        fresh_database()
                    argv = argvs[which]
                    t, code, _ = run_timed(ctx.measure, argv, cwd=folder, timeout=600)
                    if code != 0:
                        raise BenchError(f"{command}: {argv[0]} ended with exit code {code}")
                    times[which].append(t)
            d, f = median(times["door"]), median(times["floor"])
            if command == "--list":
                size = os.path.getsize(listed)
                os.remove(listed)
                c = median(times["cat"])
                rows.append(Row(f"--list {count:,} records vs cat of its {size / 1e6:.0f} MB",
                                d * 1e3, c * 1e3, "ms", target="(information)", met=None,
                                note="cat writes the door's own --list output from the page "
                                "cache, interleaved with the door and its C floor; door/cat by "
                                "round " + ", ".join(f"{a * 1e3:.0f}/{b * 1e3:.0f}" for a, b in
                                                     zip(times["door"], times["cat"]))))
            target = COMMAND_TARGETS[command]
            rounds = ", ".join(f"{a * 1e3:.0f}/{b * 1e3:.0f}" for a, b in zip(times["door"],
                                                                                times["floor"]))
            rows.append(Row(f"{command} {count:,} records vs its C floor", d * 1e3, f * 1e3, "ms",
                            target=f"<= {target}x floor", met=d <= target * f,
                            note=f"door/floor by round {rounds}"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        os.remove(master)
    return rows
