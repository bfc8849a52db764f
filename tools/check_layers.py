#!/usr/bin/env python3
"""Holds every source folder to the links its CMake module declares.

Each folder of core/, platform/ and desktop/ is one module (modules.txt in the
build tree lists each module's folder and links). A file may include headers
of its own folder and of the modules its module links, directly or through
them; anything else is a layering fault, reported with file and line.

    tools/check_layers.py BUILD_DIR
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_modules(build_dir):
    links = {}
    with open(os.path.join(build_dir, "modules.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            folder, _, names = line.partition("=")
            links[folder] = [n for n in names.split(",") if n and "::" not in n]
    return links


def reachable(links):
    by_name = {folder.replace("/", "_"): folder for folder in links}
    closure = {}
    for folder in links:
        seen, todo = set(), list(links[folder])
        while todo:
            name = todo.pop()
            if name in seen or name not in by_name:
                continue
            seen.add(name)
            todo.extend(links[by_name[name]])
        closure[folder] = {folder} | {by_name[n] for n in seen}
    return closure


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    links = read_modules(sys.argv[1])
    allowed = reachable(links)
    faults = []
    for folder in sorted(links):
        path = os.path.join(TOP, folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = os.path.dirname(match.group(1))
                    if target not in allowed[folder]:
                        faults.append(f"{folder}/{name}:{number}: includes {match.group(1)}, "
                                      f"but module {folder} does not link {target or 'a module'}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
