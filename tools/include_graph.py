#!/usr/bin/env python3
"""Prints which folder of src/ uses which, by #include "..." and QML import,
and fails (exit 1) on a use that goes up a layer or sideways.

The layers, lowest first; a folder may use its own files and any folder of a
lower layer, never one of its own layer or above:

    core < platform < generation | download | update < history < ui < conversation < app

The programs in tools/ stand above all of src/ and are listed as users only.
src/core and src/history must not use Qt Quick or QML; qyv-cli must use no
folder above src/history.

Usage: tools/include_graph.py [repository root]
"""

import os
import re
import sys
from collections import defaultdict

LAYERS = [
    ["core"],
    ["platform"],
    ["generation", "download", "update"],
    ["history"],
    ["ui"],
    ["conversation"],
    ["app"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
QML_MODULES = {
    "Qyv.Ui": "ui",
    "Qyv.Conversation": "conversation",
    "Qyv.Update": "update",
    "Qyv.App": "app",
}
# Folders and programs without views: no Qt Quick, no QML.
NO_QML = {"core", "history"}
NO_QML_TOOLS = {"tools/qyv-cli"}
# The highest layer each program of tools/ may use.
TOOL_CEILING = {"tools/qyv-cli": "history"}
SOURCE_ENDINGS = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)
IMPORT = re.compile(r"^\s*import\s+(Qyv\.[A-Za-z.]+)", re.M)
QUICK_OR_QML = re.compile(r"^(QtQuick|QtQml|QQuick|QQml|QJS)")


def files_under(top, endings):
    for folder, _, names in os.walk(top):
        for name in sorted(names):
            if name.endswith(endings):
                yield os.path.join(folder, name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    problems = []
    for folder in folders:
        if folder not in RANK:
            problems.append(f"src/{folder}: not a known layer")

    # Where each header lives: includes are by file name alone.
    home = defaultdict(set)
    for path in files_under(src, (".h",)):
        home[os.path.basename(path)].add(os.path.relpath(path, src).split(os.sep)[0])
    for name, owners in home.items():
        if len(owners) > 1:
            problems.append(f"{name}: in more than one folder ({', '.join(sorted(owners))})")

    # Users: every folder of src/ and each program in tools/.
    users = {f"src/{folder}": os.path.join(src, folder) for folder in folders}
    tools = os.path.join(root, "tools")
    if os.path.isdir(tools):
        for name in sorted(os.listdir(tools)):
            if os.path.isdir(os.path.join(tools, name)):
                users[f"tools/{name}"] = os.path.join(tools, name)

    edges = defaultdict(lambda: defaultdict(set))  # user -> used folder -> what
    for user, top in users.items():
        this = user.split("/", 1)[1] if user.startswith("src/") else None
        for path in files_under(top, SOURCE_ENDINGS + (".qml",)):
            text = open(path, encoding="utf-8").read()
            shown = os.path.relpath(path, root)
            if path.endswith(".qml"):
                used = [(QML_MODULES.get(uri), f"import {uri}") for uri in IMPORT.findall(text)]
                for folder, what in used:
                    if folder is None:
                        problems.append(f"{shown}: {what} names no module of src/")
            else:
                used = []
                for name in INCLUDE.findall(text):
                    owners = home.get(os.path.basename(name))
                    if owners:
                        used.append((sorted(owners)[0], name))
                if this in NO_QML or user in NO_QML_TOOLS:
                    for name in SYSTEM_INCLUDE.findall(text):
                        if QUICK_OR_QML.match(os.path.basename(name)) or QUICK_OR_QML.match(name):
                            problems.append(f"{shown}: {user} uses Qt Quick or QML (<{name}>)")
            for folder, what in used:
                if folder is None or folder == this:
                    continue
                edges[user][folder].add(what)
                if this is None:
                    ceiling = TOOL_CEILING.get(user)
                    if ceiling and RANK.get(folder, -1) > RANK[ceiling]:
                        problems.append(f"{shown}: {user} uses src/{folder} ({what}), above src/{ceiling}")
                    continue
                if RANK.get(folder, -1) == RANK.get(this):
                    problems.append(f"{shown}: sideways use of src/{folder} ({what})")
                elif RANK.get(folder, -1) > RANK.get(this, -1):
                    problems.append(f"{shown}: upward use of src/{folder} ({what})")

    order = sorted(users, key=lambda u: (0, RANK.get(u[4:], 99)) if u.startswith("src/") else (1, u))
    for user in order:
        used = edges.get(user, {})
        targets = sorted(used, key=lambda f: RANK.get(f, 99))
        print(f"{user:18} -> {', '.join(targets) if targets else '(nothing)'}")
    if problems:
        print()
        for problem in problems:
            print("FAIL " + problem)
        return 1
    print()
    print("OK: every use goes to a lower layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
