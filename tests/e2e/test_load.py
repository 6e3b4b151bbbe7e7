#!/usr/bin/env python3
"""Load on a modem line (a pty named by KYPRAN_COM1):

- a caller who types a megabyte without pause at the name question: the echo
  is every byte once, in order, then CR LF; the listing stores the name cut
  to its field; the next answers are the caller's next answers, untouched by
  the flood; the door answers within bounds and burns no CPU afterwards;
- a caller whose terminal reads very slowly while the door sends a long
  Nonstop view: the caller gets the same bytes as a caller who reads fast,
  and the door uses next to no CPU while its output is backed up.

Usage: test_load.py PATH_TO_KYPRAN
"""
import sys
import threading
import time

import kypranlib as k

FLOOD = 1 << 20
IDLE_CPU = 0.15  # CPU seconds allowed in 2 s of waiting
VIEW_RECORDS = 3000


def flood_bytes():
    # Printable, without the ";" that stacks answers.
    alphabet = bytes(b for b in range(32, 127) if b != ord(";"))
    return (alphabet * (FLOOD // len(alphabet) + 1))[:FLOOD]


def megabyte_typed():
    def check(problems):
        typed = flood_bytes()
        with k.Folder() as folder:
            before = k.records(3)
            folder.write("BBS.DAT", before)
            folder.modem_config()
            with k.Door(folder, "DOOR.CFG", line="pty") as door:
                k.to_main_menu(door)
                door.send(b"A\r")
                door.wait_line(b"ADD A BBS")
                door.send(b"Y\r")
                door.wait_line(b"WHAT IS THE NAME OF THE BBS?")
                door.settle()
                mark = len(door.line.bytes())
                writer = threading.Thread(target=lambda: door.send(typed + b"\r"), daemon=True)
                started = time.monotonic()
                writer.start()
                writer.join(60)
                if writer.is_alive():
                    raise k.Failure(f"the door took under {len(door.line.bytes()) - mark} bytes "
                                    f"of the megabyte in 60s {door.describe()}")
                door.wait_line(b"WHAT CITY IS THE BBS IN?", 30, start=mark)
                took = time.monotonic() - started
                after = door.line.bytes()[mark:]
                at = after.find(typed[:64])
                if at < 0:
                    problems.append(f"no echo of the typed bytes: {after[:200]!r}")
                else:
                    echo = after[at:after.find(b"\r\n", at)]
                    if echo != typed:
                        same = next((i for i, (a, b) in enumerate(zip(echo, typed)) if a != b),
                                    min(len(echo), len(typed)))
                        problems.append(f"echo of {len(echo)} bytes, typed {len(typed)}; "
                                        f"first difference at byte {same}")
                    if after[:at].count(typed[:16]) or after[at + len(typed):].count(typed[:64]):
                        problems.append("the typed bytes are echoed more than once")
                door.send(b"springvale\roh\r555\r555-0199\r")
                door.wait_line(b"IS THIS THE INFORMATION", start=mark + len(typed))
                door.send(b"Y\r")
                door.wait_line(b"continue...", start=mark + len(typed))
                cpu = door.idle_cpu()
                if cpu > IDLE_CPU:
                    problems.append(f"{cpu:.2f}s of CPU in 2s at the continue prompt")
                door.send(b"\rQ\r")
                code = door.wait_exit()
                if code != 0:
                    problems.append(f"exit status {code}")
            added = (typed[:25].upper() + b"SPRINGVALE".ljust(11) + b"OH" + b"555" + b"555-0199")
            why = k.database_problem(folder.read("BBS.DAT"), before, added)
            if why:
                problems.append(why)
            if folder.read("DPERR.LOG") is not None:
                problems.append(f"DPERR.LOG: {folder.read('DPERR.LOG')!r}")
            print(f"  a megabyte echoed in {took:.1f}s")
    return k.named("a megabyte typed without pause", check)


def view_stream(slow):
    """The caller's bytes from the start of the call to the prompt after a
    Nonstop view, and the door's CPU seconds in 2 s of blocked output."""
    with k.Folder() as folder:
        folder.write("BBS.DAT", k.records(VIEW_RECORDS))
        folder.modem_config(screen_length="0")
        with k.Door(folder, "DOOR.CFG", line="pty") as door:
            k.to_main_menu(door)
            mark = len(door.line.bytes())
            cpu = None
            if slow:
                door.line.chunk, door.line.delay = 257, 0.001
            door.send(b"V\r")
            if slow:
                door.wait_line(b"BOARD 000001", start=mark)
                door.line.pause()
                door.settle()  # the pty is full and the door's write waits
                cpu = door.idle_cpu()
                door.line.resume()
            door.wait_line(b"continue...", 60, start=mark)
            door.settle()
            stream = door.line.bytes()
            door.line.chunk, door.line.delay = 65536, 0.0
            door.send(b"\rQ\r")
            code = door.wait_exit()
        return stream, cpu, code


def slow_reader():
    def check(problems):
        fast, _, fast_code = view_stream(slow=False)
        started = time.monotonic()
        slow, cpu, slow_code = view_stream(slow=True)
        print(f"  {len(slow)} bytes to the slow caller in {time.monotonic() - started:.1f}s")
        if b"BOARD %06d" % VIEW_RECORDS not in fast:
            problems.append("the fast caller did not get the whole view")
        if slow != fast:
            same = next((i for i, (a, b) in enumerate(zip(slow, fast)) if a != b),
                        min(len(slow), len(fast)))
            problems.append(f"the slow caller got {len(slow)} bytes, the fast one {len(fast)}; "
                            f"first difference at byte {same}: {slow[same:same + 80]!r} / "
                            f"{fast[same:same + 80]!r}")
        if cpu > IDLE_CPU:
            problems.append(f"{cpu:.2f}s of CPU in 2s while the output was backed up")
        if (fast_code, slow_code) != (0, 0):
            problems.append(f"exit status {fast_code} (fast), {slow_code} (slow)")
    return k.named("a caller who reads slowly", check)


def main():
    return k.run_checks([megabyte_typed(), slow_reader()])


if __name__ == "__main__":
    sys.exit(main())
