#!/usr/bin/python3
"""Checks the source tree's floors: each folder of src/ includes only its own folder and folders
on lower floors, production code never includes the test doubles in base/testing/, and no header
includes itself round a cycle. Prints each fault with its file and line and exits 1 on any.

    scripts/check_layers.py [SRC_DIR]
"""
import os
import re
import sys

# From the ground up. Folders on one floor may not include each other.
FLOORS = [
    ["base"],
    ["schedule"],
    ["config"],
    ["content"],
    ["find"],
    ["net"],
    ["notify"],
    ["monitor"],
    ["report"],
    ["daemon", "tools"],
]
FLOOR = {folder: i for i, floor in enumerate(FLOORS) for folder in floor}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    faults = []
    includes = {}  # file (relative to src) -> the project files it includes
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cc")):
                continue
            rel = os.path.relpath(os.path.join(root, name), src)
            folder = rel.split(os.sep)[0]
            if folder not in FLOOR:
                faults.append(f"{rel}: folder {folder}/ is on no floor")
                continue
            is_test = name.endswith("_test.cc") or rel.startswith(os.path.join("base", "testing"))
            includes[rel] = []
            with open(os.path.join(root, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.exists(os.path.join(src, m.group(1))):
                        continue  # a library's header, or one beside the file
                    target = m.group(1)
                    includes[rel].append(target)
                    to = target.split("/")[0]
                    where = f"{rel}:{number}: includes {target}"
                    if to != folder and FLOOR[to] >= FLOOR[folder]:
                        faults.append(f"{where}, but {to}/ is not on a lower floor than {folder}/")
                    if target.startswith("base/testing/") and not is_test:
                        faults.append(f"{where}, a test double, from production code")
    faults += cycles(includes)
    for fault in faults:
        print(fault)
    print(f"{len(includes)} files, {sum(map(len, includes.values()))} project includes, "
          f"{len(faults)} faults")
    return 1 if faults else 0


def cycles(includes):
    """Each include cycle once, as the chain of files round it."""
    found, state = [], {}  # state: 1 while on the path, 2 when done
    def visit(node, path):
        state[node] = 1
        for nxt in includes.get(node, []):
            if state.get(nxt) == 1:
                found.append("include cycle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = 2
    for node in sorted(includes):
        if node not in state:
            visit(node, [node])
    return found


if __name__ == "__main__":
    sys.exit(main())
