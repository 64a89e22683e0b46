#!/usr/bin/env python3
"""Fails when the folders of src/ include each other in a cycle, or when a
library does not link the library of a folder it includes.

Each folder under src/ is one library (koru_library in CMakeLists.txt); an
include of "other/name.h" from a file in src/folder/ makes folder depend on
other. The dependencies must form no cycle, and the folder's library must
name other's among its own target_link_libraries, so that it links alone.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.MULTILINE)


def folder_graph(src):
    graph = {}
    for path in sorted(src.glob("*/*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.parent.name
        uses = graph.setdefault(folder, set())
        for used in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if used != folder:
                uses.add(used)
    return graph


def find_cycle(graph):
    """One cycle as a list of folders, or None."""
    state = {}
    stack = []

    def visit(folder):
        state[folder] = "open"
        stack.append(folder)
        for used in sorted(graph.get(folder, ())):
            if state.get(used) == "open":
                return stack[stack.index(used):] + [used]
            if used not in state:
                found = visit(used)
                if found:
                    return found
        stack.pop()
        state[folder] = "done"
        return None

    for folder in sorted(graph):
        if folder not in state:
            found = visit(folder)
            if found:
                return found
    return None


def libraries(cmake_text):
    """The library of each folder, and the libraries each library links."""
    by_folder = dict((folder, name) for name, folder in
                     re.findall(r"koru_library\((\w+) (\w+)\)", cmake_text))
    links = {}
    for name, linked in re.findall(r"target_link_libraries\((\w+) PUBLIC([^)]*)\)", cmake_text):
        links.setdefault(name, set()).update(linked.split())
    return by_folder, links


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent
    graph = folder_graph(root / "src")
    cycle = find_cycle(graph)
    if cycle:
        print("src/ folders include each other: " + " -> ".join(cycle), file=sys.stderr)
        return 1
    by_folder, links = libraries((root / "CMakeLists.txt").read_text(encoding="utf-8"))
    missing = []
    for folder in sorted(graph):
        for used in sorted(graph[folder]):
            if by_folder[used] not in links.get(by_folder[folder], set()):
                missing.append(by_folder[folder] + " does not link " + by_folder[used])
    if missing:
        print("\n".join(missing), file=sys.stderr)
        return 1
    for folder in sorted(graph):
        print(folder + " -> " + (", ".join(sorted(graph[folder])) or "(nothing)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
