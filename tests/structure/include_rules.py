#!/usr/bin/python3
"""Checks the includes of src/ against the directory rules of ARCHITECTURE.md.

The table "Rules of each directory" says, for each directory, which others
(or which single headers of them) its files may include. Every include of a
project header from another directory must be allowed there, and the allowed
directories must not form a cycle. Prints each breach and exits 1 on any.

Usage: include_rules.py SOURCE_ROOT
"""

import pathlib
import re
import sys

ROW = re.compile(r"^\| `(\w+)` \|.*\| (.+) \|$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"((\w+)/[^"]+)"', re.M)


def rules(architecture):
    """{directory: set of allowed directories or headers, or None for any}"""
    table = architecture.split("## Rules of each directory", 1)[1].split("\n## ", 1)[0]
    out = {}
    for line in table.splitlines():
        m = ROW.match(line.strip())
        if not m:
            continue
        allowed = m.group(2)
        out[m.group(1)] = None if allowed == "everything" else set(re.findall(r"`([\w/.]+)`", allowed))
    return out


def cycle(graph):
    """A ring of directories that include each other, or None."""
    done = set()

    def visit(node, path):
        if node in path:
            return path[path.index(node):] + [node]
        if node in done:
            return None
        for nxt in sorted(graph.get(node, ())):
            found = visit(nxt, path + [node])
            if found:
                return found
        done.add(node)
        return None

    for node in sorted(graph):
        found = visit(node, [])
        if found:
            return found
    return None


def main():
    root = pathlib.Path(sys.argv[1])
    allowed = rules((root / "ARCHITECTURE.md").read_text())
    src = root / "src"
    dirs = {p.name for p in src.iterdir() if p.is_dir()}
    problems = [f"{d}/ has no row in the table of ARCHITECTURE.md" for d in sorted(dirs - allowed.keys())]

    used = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        own = path.relative_to(src).parts[0]
        for header, target in INCLUDE.findall(path.read_text()):
            if target == own or target not in dirs:
                continue
            used.setdefault(own, set()).add(target)
            ok = allowed.get(own)
            if ok is not None and target not in ok and header not in ok:
                problems.append(f"src/{path.relative_to(src)} includes {header}, which {own}/ may not include")

    ring = cycle(used)
    if ring:
        problems.append("directories include each other in a ring: " + " -> ".join(ring))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
