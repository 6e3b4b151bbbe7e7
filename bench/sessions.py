"""The programs under test as running sessions: the door in modem mode with a
pseudo-terminal as the caller's line, the door in LOCAL mode on a
pseudo-terminal, and a baseline on a line of its own.
"""
import os
import subprocess

from harness import (CONTINUE_PROMPT, MENU_PROMPT_END, BenchError, Pty, Reader, door_env,
                     kill, now, read_some, spawn, spawn_door)
import select


def preload_env(library):
    """The environment that loads library into a program (none for None)."""
    return {"LD_PRELOAD": library} if library else {}


def wait_quiet(ptys, quiet=0.3, timeout=15.0):
    """Drains the masters until none has written anything for quiet seconds;
    returns what each wrote meanwhile."""
    deadline = now() + timeout
    last = now()
    got = {p.master: bytearray() for p in ptys}
    while now() - last < quiet:
        if now() > deadline:
            raise BenchError("a terminal never went quiet")
        ready, _, _ = select.select(list(got), [], [], quiet / 3)
        for fd in ready:
            chunk = read_some(fd)
            if chunk:
                got[fd] += chunk
                last = now()
    return [bytes(got[p.master]) for p in ptys]


class ModemDoor:
    """kypran DOOR.CFG with KYPRAN_COM1 naming the slave of the caller's pair;
    the SysOp's screen on a second pseudo-terminal, or nowhere (headless)."""

    def __init__(self, kypran, folder, sysop_terminal, preload=None):
        self.caller = Pty()
        self.sysop = Pty() if sysop_terminal else None
        local = self.sysop.slave if self.sysop else subprocess.DEVNULL
        env = door_env({"KYPRAN_COM1": self.caller.path, **preload_env(preload)})
        self.proc = spawn_door(kypran, folder, ["DOOR.CFG"], env, stdin=local, stdout=local)
        self.reader = Reader(self.caller, drain=[self.sysop] if self.sysop else [],
                             keep_side=sysop_terminal)
        self.at = 0

    def ptys(self):
        return [self.caller] + ([self.sysop] if self.sysop else [])

    def expect(self, marker, timeout=60.0):
        t, self.at = self.reader.until(marker, self.at, timeout)
        return t

    def send(self, keys):
        self.caller.write(keys)

    def to_menu(self):
        """Through the title and credits screens to the menu's prompt."""
        self.expect(CONTINUE_PROMPT)
        self.send(b"\r")
        self.expect(CONTINUE_PROMPT)
        self.send(b"\r")
        self.expect(MENU_PROMPT_END)

    def to_menu_again(self):
        self.expect(MENU_PROMPT_END)

    def quit_from_menu(self):
        self.send(b"Q\r")
        self.finish()

    def finish(self):
        code, _ = reap_draining(self.proc, self.ptys())
        self.close()
        if code != 0:
            raise BenchError(f"the door ended with exit code {code}")

    def close(self):
        kill(self.proc)
        for p in self.ptys():
            p.close()


class LocalPtyDoor:
    """kypran LOCAL with the SysOp's terminal (keys and screen) on a pseudo-terminal."""

    def __init__(self, kypran, folder):
        self.sysop = Pty()
        self.proc = spawn_door(kypran, folder, ["LOCAL"], door_env(), stdin=self.sysop.slave,
                               stdout=self.sysop.slave)

    def ptys(self):
        return [self.sysop]

    def close(self):
        kill(self.proc)
        self.sysop.close()


class Baseline:
    """A baseline program on a line of its own; it says "ready" on standard
    output once set up, before the first byte it reads."""

    def __init__(self, argv_before_tty, argv_after_tty=(), preload=None):
        self.line = Pty()
        argv = list(argv_before_tty) + [self.line.path] + list(argv_after_tty)
        env = dict(os.environ, **preload_env(preload)) if preload else None
        self.proc = spawn(argv, env=env, stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"ready":
            kill(self.proc)
            raise BenchError(f"{argv[0]} did not start")
        self.reader = Reader(self.line)

    def ptys(self):
        return [self.line]

    def finish(self):
        code, _ = reap_draining(self.proc, self.ptys())
        self.close()
        if code != 0:
            raise BenchError(f"{self.proc.args[0]} ended with exit code {code}")

    def close(self):
        kill(self.proc)
        self.proc.stdout.close()
        self.line.close()


def reap_draining(proc, ptys, timeout=60.0):
    """Waits for the end while reading the masters, so that no write blocks."""
    deadline = now() + timeout
    while proc.poll() is None:
        if now() > deadline:
            kill(proc)
            raise BenchError(f"{proc.args[0]} still running after {timeout}s")
        ready, _, _ = select.select([p.master for p in ptys], [], [], 0.05)
        for fd in ready:
            read_some(fd)
    return proc.returncode, None


def free_folder(root, name):
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    return path
