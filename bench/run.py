"""Runs every figure for the built door and its floors, interleaved, several
rounds, and prints the medians, the ratios and whether each target is met.

Usage: run.py --kypran PATH --build DIR [options]   (scripts/bench runs it)
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The door's files and its start, shared with the end-to-end tests.
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import figures_files  # noqa: E402
import figures_line  # noqa: E402
import figures_server  # noqa: E402
import figures_telnet  # noqa: E402
from harness import BenchError  # noqa: E402
from report import markdown_table, text_table  # noqa: E402

FIGURES = {
    "wait": figures_line.waiting_cpu,
    "wakeups": figures_line.wakeups,
    "echo": figures_line.echo_latency,
    "bulletins": figures_files.bulletins,
    "view": figures_line.listing_view,
    "startup": figures_files.startup,
    "upkeep": figures_files.upkeep,
    "commands": figures_files.commands,
    "telnet-startup": figures_telnet.startup,
    "telnet-view": figures_telnet.listing_view,
    "telnet-add": figures_telnet.add_listing,
    "server": figures_server.held_calls,
    "server-add": figures_server.adds,
}
BASELINES = ["baselines/bare", "baselines/bulletins", "baselines/durable_bulletins",
             "baselines/echo", "baselines/upkeep", "baselines/view", "baselines/socket_lines", "baselines/rlogin_title",
             "tools/measure"]
# Loaded into the door and a floor to give their pseudo-terminal modem lines.
PRELOADS = ["tools/modem_lines"]


class Context:
    def __init__(self, args, baselines, work):
        self.kypran = os.path.abspath(args.kypran)
        self.baselines = baselines
        self.work = work
        self.rounds = args.rounds
        self.wait_seconds = args.wait
        self.sizes = args.sizes
        self.view_records = args.view_records
        self.echo_samples = args.echo_samples
        self.echo_gap = args.echo_gap_ms / 1000.0
        self.start_runs = args.start_runs
        self.measure = os.path.join(baselines, "measure")
        self.modem_lines = os.path.join(baselines, "modem_lines.so")
        self.started = time.monotonic()

    def keys_file(self, keys):
        """A file holding the keys, for the measure tool."""
        path = os.path.join(self.work, "keys-%s.bin" % keys.hex()[:40])
        with open(path, "wb") as f:
            f.write(keys)
        return path

    def baseline(self, name):
        return os.path.join(self.baselines, name)

    def log(self, text):
        print(f"[{time.monotonic() - self.started:6.1f}s] {text}", file=sys.stderr, flush=True)


def build_baselines(out_dir, cc):
    os.makedirs(out_dir, exist_ok=True)
    for name in BASELINES + PRELOADS:
        src = os.path.join(HERE, name + ".c")
        shared = name in PRELOADS
        exe = os.path.join(out_dir, os.path.basename(name) + (".so" if shared else ""))
        sources = [src] + [os.path.join(HERE, "baselines", h)
                         for h in ("raw_line.h", "bulletin_text.h")]
        if os.path.exists(exe) and os.path.getmtime(exe) >= max(map(os.path.getmtime, sources)):
            continue
        flags = ["-shared", "-fPIC"] if shared else []
        subprocess.run([cc, "-O2", "-Wall", "-Wextra"] + flags + ["-o", exe, src], check=True)


def sizes(text):
    return [int(s.replace("_", "")) for s in text.split(",") if s]


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kypran", required=True, help="the built door")
    p.add_argument("--build", required=True, help="folder for the compiled baselines")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--wait", type=float, default=30.0, help="seconds at the prompt")
    p.add_argument("--sizes", type=sizes, default=[10_000, 200_000, 1_000_000])
    p.add_argument("--view-records", type=int, default=20_000)
    p.add_argument("--echo-samples", type=int, default=300)
    p.add_argument("--echo-gap-ms", type=float, default=25.0,
                   help="pause between two keys, as a typist leaves")
    p.add_argument("--start-runs", type=int, default=20, help="start-ups per round")
    p.add_argument("--only", default=",".join(FIGURES),
                   help="comma-separated: " + ", ".join(FIGURES))
    p.add_argument("--quick", action="store_true",
                   help="3 rounds, 10 s waits, smaller files: a check, not the figures")
    p.add_argument("--work-dir", default=None, help="where the big files go (default: TMPDIR)")
    p.add_argument("--markdown", default=None, help="also write the table as Markdown here")
    p.add_argument("--cc", default=os.environ.get("CC", "cc"))
    args = p.parse_args(argv)
    if args.quick:
        args.rounds = min(args.rounds, 3)
        args.wait = min(args.wait, 10.0)
        args.sizes = [10_000, 50_000, 200_000]
        args.view_records = 5_000
        args.echo_samples = 150
        args.start_runs = 10
    args.only = [f.strip() for f in args.only.split(",") if f.strip()]
    for f in args.only:
        if f not in FIGURES:
            p.error(f"unknown figure {f!r}")
    return args


def main(argv):
    args = parse(argv)
    baselines = os.path.join(os.path.abspath(args.build), "bench-baselines")
    build_baselines(baselines, args.cc)
    rows, failed = [], []
    with tempfile.TemporaryDirectory(prefix="kypran-bench-", dir=args.work_dir) as work:
        ctx = Context(args, baselines, work)
        ctx.log(f"{args.rounds} rounds; work files in {work}")
        for name in args.only:
            ctx.log(f"{name}:")
            try:
                rows.extend(FIGURES[name](ctx))
            except BenchError as e:
                failed.append(f"{name}: {e}")
                ctx.log(f"  FAILED: {e}")
        ctx.log("done")
    print()
    print(text_table(rows))
    for f in failed:
        print(f"FAILED {f}")
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(markdown_table(rows) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
