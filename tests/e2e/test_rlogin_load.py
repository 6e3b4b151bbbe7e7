#!/usr/bin/env python3
"""32 rlogin calls at once on one door server's folder, each adding a
listing, some hung up and some doors killed (SIGKILL) at random moments:
every listing confirmed to its caller is in BBS.DAT exactly once, every
record is whole, each running call had a node of its own, and once the next
door or --bulletins has run no file of a killed door is left.

Usage: test_rlogin_load.py PATH_TO_KYPRAN
"""
import os
import random
import re
import signal
import socket
import sys
import threading
import time

import kypranlib as k
from test_rlogin import Server, needs_the_parts, receive_until

CALLS = int(os.environ.get("KYPRAN_LOAD_CALLS", "32"))
TIMEOUT = 120.0
WHO = re.compile(r"node (\d+): (Caller \d\d), .*\(pid (\d+)\)")


def answers(n):
    return (f"LOAD BOARD {n:02d}", f"city{n:02d}", "co", f"{n:03d}", f"555-{n:04d}")


def one_call(port, n, fate, outcome):
    """A gateway's caller n adds its listing; fate "hang-up" closes the
    connection at a random moment. outcome[n]: "confirmed" once the door said
    the listing was stored."""
    rng = random.Random(n)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as c:
            c.sendall(f"\0gateway\0[LD]Caller {n:02d}\0ansi/9600\0".encode())
            if fate == "hang-up" and rng.random() < 0.5:
                time.sleep(rng.random())
                return
            # The title, the credits, the menu.
            receive_until(c, b"continue", TIMEOUT)
            c.sendall(b"\r")
            receive_until(c, b"continue", TIMEOUT)
            c.sendall(b"\r")
            receive_until(c, b"COMMAND", TIMEOUT)
            keys = b"A\rY\r" + "\r".join(answers(n)).encode() + b"\rY\r"
            if fate == "hang-up":
                c.sendall(keys[:rng.randrange(len(keys) + 1)])
                time.sleep(rng.random() * 0.3)
                return
            c.sendall(keys)
            got = receive_until(c, b"DATABASE UPDATED", TIMEOUT)
            if b"DATABASE UPDATED" in got:
                outcome[n] = "confirmed"
            if b"continue" not in got:
                receive_until(c, b"continue", TIMEOUT)
            c.sendall(b"\rQ\r")
            receive_until(c, b"\xff-the end", TIMEOUT)
    except OSError:
        pass


def killer(folder, doomed, stop):
    """SIGKILLs the doors of the doomed callers, each at a random moment."""
    rng = random.Random(99)
    killed = set()
    while not stop.is_set() and killed != doomed:
        time.sleep(rng.random() * 0.4)
        who = k.run_program(folder, "--who").stdout.decode(errors="replace")
        for node, caller, pid in WHO.findall(who):
            n = int(caller.split()[1])
            if n in doomed and n not in killed and rng.random() < 0.5:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
                killed.add(n)


def nodes_unique_while_running(folder, stop, problems):
    while not stop.is_set():
        who = k.run_program(folder, "--who").stdout.decode(errors="replace")
        nodes = [int(node) for node, _, _ in WHO.findall(who)]
        if len(nodes) != len(set(nodes)) or any(n > CALLS for n in nodes):
            problems.append(f"--who shows nodes {sorted(nodes)}")
            return
        time.sleep(0.2)


def thirty_two_calls_with_kills(problems):
    needs_the_parts()
    with k.Folder(prefix="kypran-rlogin-load-") as folder:
        folder.write("DOOR.CFG", k.door_cfg())
        server = Server(folder, KYPRAN_RLOGIN_PEERS="127.0.0.1")
        fates = {n: "add" for n in range(CALLS)}
        for n in range(0, CALLS, 4):
            fates[n] = "hang-up"
        doomed = {n for n in range(1, CALLS, 4)}
        outcome = {}
        stop = threading.Event()
        helpers = [threading.Thread(target=killer, args=(folder, doomed, stop)),
                   threading.Thread(target=nodes_unique_while_running,
                                    args=(folder, stop, problems))]
        calls = [threading.Thread(target=one_call, args=(server.port, n, fates[n], outcome))
                 for n in range(CALLS)]
        try:
            for t in helpers + calls:
                t.start()
            deadline = time.monotonic() + TIMEOUT
            for t in calls:
                t.join(max(0.0, deadline - time.monotonic()))
            stop.set()
            for t in helpers:
                t.join(TIMEOUT)
            if any(t.is_alive() for t in calls):
                problems.append("calls still running")
            # Every door has ended.
            end = time.monotonic() + k.WAIT
            while WHO.search(k.run_program(folder, "--who").stdout.decode(errors="replace")):
                if time.monotonic() > end:
                    problems.append("doors still running after their callers left")
                    break
                time.sleep(0.1)
        finally:
            stop.set()
            server.close()
        db = folder.read("BBS.DAT") or b""
        expected = {k.stored_prefix(answers(n)): n for n in range(CALLS)}
        if len(db) % k.RECORD:
            problems.append(f"BBS.DAT ends in a torn record ({len(db)} bytes)")
        found = k.count_listings(db, expected, problems)
        for prefix, n in expected.items():
            if outcome.get(n) == "confirmed" and found.get(prefix) != 1:
                problems.append(f"caller {n:02d}'s confirmed listing is there "
                                f"{found.get(prefix, 0)} times")
        if sum(1 for v in outcome.values() if v == "confirmed") < CALLS // 4:
            problems.append(f"only {len(outcome)} listings were confirmed")
        # What killed doors leave, the next writer of the bulletins removes.
        k.run_program(folder, "--bulletins", "DOOR.CFG")
        k.run_program(folder, "--who")
        left = [n for n in os.listdir(folder.path)
                if n.endswith(".new") or n.startswith(".kypran-watch.")]
        if left:
            problems.append(f"files left behind: {left}")


if __name__ == "__main__":
    sys.exit(k.run_checks([thirty_two_calls_with_kills]))
