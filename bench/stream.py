"""The bytes a caller receives from V at the main menu to the continue prompt
under the listing, worked out independently of the door, and their pieces as
the baseline writes them.
"""
import re

ESC = b"\x1b"
COLORS = {
    "LightBlue": b"[1;34;40m",
    "LightGreen": b"[1;32;40m",
    "LightCyan": b"[1;36;40m",
    "LightRed": b"[1;31;40m",
    "LightMagenta": b"[1;35;40m",
    "Yellow": b"[1;33;40m",
    "BrightWhite": b"[1;37;40m",
}
RULE = b"-" * 80


class Caller:
    """What print_colored and print_line send, with the page count."""

    def __init__(self, page_length, answers):
        self.out = bytearray()
        self.page_length = page_length
        self.line_count = 0
        self.nonstop = False
        self.answers = list(answers)

    def colored(self, text, color):
        self.out += ESC + COLORS[color] + text

    def line(self, text=b""):
        self.out += text + b"\r\n"
        self.line_count += 1
        if self.line_count == self.page_length:
            self.pause()

    def show_line(self, text, color):
        self.colored(text, color)
        self.line()

    def pause(self):
        if not self.nonstop:
            self.line()
            while True:
                for text, color in PAUSE_PROMPT:
                    self.colored(text, color)
                answer = self.read_answer()
                last = answer[-1:].upper()
                if last in (b"", b"C"):
                    break
                if last == b"N":
                    self.nonstop = True
                    break
        self.line_count = 0

    def read_answer(self):
        answer = self.answers.pop(0)
        self.out += answer
        self.line_count = 0
        self.line()
        return answer


PAUSE_PROMPT = [
    (b"Press  ", "LightMagenta"), (b"[", "BrightWhite"), (b"ENTER", "Yellow"),
    (b"]", "BrightWhite"), (b" to continue", "LightGreen"), (b", ", "LightMagenta"),
    (b"[", "BrightWhite"), (b"N", "Yellow"), (b"]", "BrightWhite"),
    (b"onstop ", "LightGreen"), (b"? ", "LightMagenta"),
]


def centred_in(text, width):
    left = (width - len(text)) // 2
    return (b" " * left + text).ljust(width)[:width]


def view_stream(records, page_length, version=b"2.1  beta"):
    """From the echo of V to the end of the continue prompt, for a caller who
    answers N at the first pause."""
    c = Caller(page_length, [b"V", b"N"])
    c.read_answer()
    c.line(b"\x0c")
    c.colored(b" " * 79, "Yellow")  # the status bar's first row
    c.line()
    c.line()
    c.show_line(b"", "LightRed")
    c.show_line(b" " * 29 + b"VANDREL ", "LightGreen")
    c.colored(b" " * 36 + b"v  ", "BrightWhite")
    c.show_line(version, "LightMagenta")
    c.show_line(RULE, "LightBlue")
    for text, color in [(b"         BBS NAME     ", "BrightWhite"),
                        (b"             CITY ", "LightBlue"), (b"     ST      ", "Yellow"),
                        (b"NUMBER", "LightRed"), (b"      DATE  POSTED   ", "BrightWhite")]:
        c.colored(text, color)
    c.show_line(RULE, "LightGreen")
    for at in range(0, len(records) - len(records) % 59, 59):
        r = records[at:at + 59]
        for text, color in [(b"|  ", "BrightWhite"), (r[0:25], "LightRed"),
                            (b" | ", "BrightWhite"), (r[25:36], "LightGreen"),
                            (b" | ", "BrightWhite"), (r[36:38], "LightMagenta"),
                            (b" | ", "BrightWhite"), (r[38:41], "LightBlue"),
                            (b"-", "LightMagenta"), (r[41:49], "Yellow"),
                            (b" |  ", "BrightWhite"), (r[49:59], "BrightWhite")]:
            c.colored(text, color)
        c.show_line(b"   |", "BrightWhite")
    c.show_line(RULE, "Yellow")
    for text, width, color in [(b"VANDREL BOARD LIST", 24, "BrightWhite"),
                               (b"KYPRAN", 16, "LightCyan"), (b"FOR SYSOPS", 16, "LightMagenta"),
                               (b"ADD YOURS FROM THE MENU", 24, "LightGreen")]:
        c.colored(centred_in(text, width), color)
    c.show_line(RULE, "LightBlue")
    c.line()
    c.colored(b"Press [", "BrightWhite")
    c.colored(b"ENTER", "LightGreen")
    c.colored(b"] to continue...", "BrightWhite")
    return bytes(c.out)


# A colour sequence, a lone line feed, a text with its carriage return, a text.
_PIECE = re.compile(rb"\x1b\[[0-9;]*m|\n|[^\x1b\n\r]*\r|[^\x1b\n\r]+")


def pieces(stream):
    found = _PIECE.findall(stream)
    if b"".join(found) != stream:
        raise ValueError("the stream does not split into pieces")
    return found


def pieces_file(stream):
    out = bytearray()
    for p in pieces(stream):
        out += len(p).to_bytes(4, "little") + p
    return bytes(out)


def first_difference(a, b):
    n = min(len(a), len(b))
    for i in range(n):
        if a[i] != b[i]:
            return i
    return n if len(a) != len(b) else -1
