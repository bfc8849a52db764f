#!/usr/bin/env python3
"""Fails on C library calls that this code base does not use on printer or
user input: unbounded copies and formatting, unchecked number conversions and
stateful tokenising. Reports every use with file and line.

    tools/check_banned.py [FOLDER ...]   (default: the source folders)
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["core", "platform", "desktop", "app", "receiver", "fuzz"]
BANNED = ["sprintf", "vsprintf", "strcpy", "strcat", "strtok", "atoi", "atol", "atoll", "atof",
          "sscanf", "strncpy", "gets"]
# A call: the name not preceded by an identifier character or a member access.
CALL = re.compile(r"(?<![\w.>:])(?:std::)?(" + "|".join(BANNED) + r")\s*\(")
COMMENT = re.compile(r"//.*$")
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def main():
    folders = sys.argv[1:] or FOLDERS
    faults = []
    for folder in folders:
        root = os.path.join(TOP, folder)
        for base, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        code = COMMENT.sub("", STRING.sub('""', line))
                        for match in CALL.finditer(code):
                            faults.append(f"{os.path.relpath(path, TOP)}:{number}: "
                                          f"banned function {match.group(1)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
