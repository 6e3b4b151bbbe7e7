"""One line of the figures table, and the table as text and as Markdown."""


class Row:
    def __init__(self, name, door, base, unit, target, met, ratio="auto", note=""):
        self.name = name
        self.door = door
        self.base = base
        self.unit = unit
        self.target = target
        self.met = met
        if ratio == "auto":
            ratio = door / base if base else None
        self.ratio = ratio
        self.note = note


def number(value, unit):
    if value is None:
        return "-"
    if unit == "% core":
        return f"{value:.4f}%"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "us/rec":
        return f"{value:.2f} us/rec"
    if abs(value) >= 100:
        return f"{value:,.0f} {unit}"
    if abs(value) >= 10:
        return f"{value:.1f} {unit}"
    return f"{value:.2f} {unit}"


def verdict(row):
    return "-" if row.met is None else ("yes" if row.met else "NO")


def cells(row):
    ratio = "-" if row.ratio is None else f"{row.ratio:.2f}x"
    return [row.name, number(row.door, row.unit), number(row.base, row.unit), ratio, row.target,
            verdict(row)]


HEAD = ["figure", "KYPRAN", "baseline", "ratio", "target", "met"]


def text_table(rows):
    table = [HEAD] + [cells(r) for r in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(HEAD))]
    out = []
    for n, line in enumerate(table):
        out.append("  ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip())
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    notes = [f"  {r.name}: {r.note}" for r in rows if r.note]
    if notes:
        out.append("")
        out.append("notes:")
        out.extend(notes)
    return "\n".join(out)


def markdown_table(rows):
    out = ["| " + " | ".join(HEAD) + " |", "|" + "---|" * len(HEAD)]
    for r in rows:
        out.append("| " + " | ".join(c.replace("|", "\\|") for c in cells(r)) + " |")
    return "\n".join(out)
