"""Figures of whole headless LOCAL runs: the bulletins rebuilt after an added
listing at several sizes of BBS.DAT, the start-up, and the memory of the
SysOp's upkeep commands.
"""
import filecmp
import os
import shutil

from harness import (ADD_CALL_KEYS, RECORD, BenchError, door_cfg, door_env, median, run_timed,
                     write_database, write_files)
from report import Row
from sessions import free_folder

VERSION = "2.1  beta"
MEMORY_SLACK_KIB = 1024  # "the same peak memory": within 1 MiB
LINEAR_SLACK = 1.3       # slope at the big sizes over the slope at the small ones


def door_add_call(ctx, folder, count):
    os.truncate(os.path.join(folder, "BBS.DAT"), count * RECORD)
    t, code, rss = run_timed(ctx.measure, [ctx.kypran, "LOCAL"], cwd=folder, env=door_env(),
                             keys_file=ctx.keys_file(ADD_CALL_KEYS), timeout=600)
    size = os.path.getsize(os.path.join(folder, "BBS.DAT"))
    if code != 0 or size != (count + 1) * RECORD:
        raise BenchError(f"the door's add call failed (exit {code}, BBS.DAT {size} bytes)")
    return t, rss


def baseline_bulletins(ctx, folder):
    t, code, rss = run_timed(ctx.measure, [ctx.baseline("bulletins"),
                              os.path.join(folder, "BBS.DAT"),
                              os.path.join(folder, "PLAIN"), os.path.join(folder, "ANSI"),
                              VERSION], timeout=600)
    if code != 0:
        raise BenchError(f"the bulletins baseline failed (exit {code})")
    return t, rss


def same_bulletins(door_folder, base_folder):
    return (filecmp.cmp(os.path.join(door_folder, "BULL#1.BBS"),
                        os.path.join(base_folder, "PLAIN"), shallow=False) and
            filecmp.cmp(os.path.join(door_folder, "BULL#1.SCR"),
                        os.path.join(base_folder, "ANSI"), shallow=False))


def bulletins(ctx):
    rows = []
    measured = {}
    for count in ctx.sizes:
        folder = free_folder(ctx.work, f"bulletins-{count}")
        base_folder = free_folder(folder, "baseline")
        ctx.log(f"  bulletins: writing a BBS.DAT of {count:,} records")
        write_database(os.path.join(folder, "BBS.DAT"), count)
        door_t, door_rss, base_t, base_rss = [], [], [], []
        try:
            for rnd in range(ctx.rounds):
                ctx.log(f"  bulletins {count:,}, round {rnd + 1}/{ctx.rounds}")
                # The first round runs the door first: its database, one listing
                # longer, is the baseline's input from then on.
                for which in (("door", "base") if rnd % 2 == 0 else ("base", "door")):
                    if which == "door":
                        t, rss = door_add_call(ctx, folder, count)
                        door_t.append(t)
                        door_rss.append(rss)
                        if rnd == 0:
                            shutil.copyfile(os.path.join(folder, "BBS.DAT"),
                                            os.path.join(base_folder, "BBS.DAT"))
                    else:
                        t, rss = baseline_bulletins(ctx, base_folder)
                        base_t.append(t)
                        base_rss.append(rss)
                if rnd == 0 and not same_bulletins(folder, base_folder):
                    raise BenchError(f"the baseline's bulletins differ from the door's ({count})")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        d, b = median(door_t), median(base_t)
        measured[count] = (d, max(door_rss))
        rows.append(Row(f"bulletins {count:,} records: time", d * 1e3, b * 1e3, "ms",
                        target="<= 3x baseline", met=d <= 3 * b,
                        note="whole add call vs the two bulletins alone; rounds " +
                        ", ".join(f"{t * 1e3:.0f}" for t in door_t)))
        rows.append(Row(f"bulletins {count:,} records: peak RSS", max(door_rss) / 1024,
                        max(base_rss) / 1024, "MiB", target="(information)", met=None))
    sizes = sorted(measured)
    if len(sizes) >= 3:
        (n0, (t0, _)), (n1, (t1, _)), (n2, (t2, _)) = [(n, measured[n]) for n in sizes[:1] +
                                                        sizes[-2:]]
        small = (t1 - t0) / (n1 - n0) * 1e6
        big = (t2 - t1) / (n2 - n1) * 1e6
        rows.append(Row(f"bulletins linear: time per record {n1:,}->{n2:,} vs {n0:,}->{n1:,}",
                        big, small, "us/rec", target=f"<= {LINEAR_SLACK}x", met=big <= LINEAR_SLACK * small,
                        note="both columns are the door's; baseline column: the smaller sizes"))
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
