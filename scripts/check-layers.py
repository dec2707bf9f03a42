#!/usr/bin/env python3
"""Checks who includes whom among the project's folders, from the tracked sources alone.

  scripts/check-layers.py [REPO]

Fails (status 1), naming the files, when
  - the plug-in's folders include anything but the standard library and each other,
  - anything outside cli/ and tests/ includes cli/,
  - anything outside export/ and tests/ includes export/'s units other than the module's
    interface (ExportModule.h), its loader (ExportModuleLibrary.h) and the remux's entry that
    the tool links (RemuxEntry.h),
  - the rooms of the host side (host/*, mount, export, cli) include each other in a circle.
"""
import os
import re
import subprocess
import sys

PLUGIN = {"plugin", "tempvmgi", "entries", "vmg", "DVDVideoStructures", "support"}
EXPORT_INTERFACE = {"export/ExportModule.h", "export/ExportModuleLibrary.h", "export/RemuxEntry.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def room(path):
    parts = path.split("/")
    if parts[0] == "host" and len(parts) > 2:
        return "host/" + parts[1]
    return parts[0]


def node(name):
    # The plug-in's folders are one layer, laid out as the system it implements is; the circle
    # check is about the host side's rooms.
    return "the plug-in" if name in PLUGIN else name


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    files = subprocess.run(["git", "-C", repo, "ls-files", "*.cpp", "*.h", "*.c"],
                           check=True, capture_output=True, text=True).stdout.split()
    problems = []
    edges = {}
    for f in files:
        with open(os.path.join(repo, f), encoding="utf-8", errors="replace") as source:
            includes = INCLUDE.findall(source.read())
        src = room(f)
        for inc in includes:
            if not os.path.exists(os.path.join(repo, inc)):
                continue  # relative or generated: not a folder of ours
            dst = room(inc)
            if src in PLUGIN and dst not in PLUGIN:
                problems.append(f"{f} includes {inc}: the plug-in includes only itself")
            if dst == "cli" and src not in ("cli", "tests"):
                problems.append(f"{f} includes {inc}: nothing outside cli/ includes cli/")
            if (dst == "export" and src not in ("export", "tests", "fuzz", "bench")
                    and inc not in EXPORT_INTERFACE):
                problems.append(f"{f} includes {inc}: the export is reached through its module")
            if src != dst and src not in ("tests", "fuzz", "bench", "windows", "tools"):
                if node(src) != node(dst):
                    edges.setdefault(node(src), {}).setdefault(node(dst), f"{f} includes {inc}")
    # A circle among the rooms: depth-first search for a back edge.
    state = {}

    def visit(here, path):
        state[here] = "open"
        for nxt, why in sorted(edges.get(here, {}).items()):
            if state.get(nxt) == "open":
                circle = path[path.index(nxt):] + [nxt] if nxt in path else [here, nxt]
                problems.append("a circle of includes: " + " -> ".join(circle) + f" ({why})")
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[here] = "done"

    for start in sorted(edges):
        if start not in state:
            visit(start, [start])
    for p in problems:
        print("check-layers: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
