#!/usr/bin/env python3
"""Fails when the signing secret, or any 16-character piece of it, appears in a
built file: the app binary, libraries and test programs, the generated sources,
the built view files, the CMake cache or any log file.

    check_secret_absent.py --deployment FILE
        [--file PATH]...            a file that must exist and is checked
        [--file-if FLAG PATH]...    checked when FLAG is 1 (the target exists); must then exist
        [--tree DIR]...             every file below DIR, when DIR exists
        [--logs DIR]...             every *.log file and every file in a logs folder below DIR

Each piece is looked for as plain bytes and as UTF-16LE (wide strings).
"""
import argparse
import json
import os
import sys

PIECE = 16


def needles(secret):
    pieces = {secret[i:i + PIECE] for i in range(len(secret) - PIECE + 1)}
    found = []
    for piece in sorted(pieces):
        found.append(piece.encode("utf-8"))
        found.append(piece.encode("utf-16-le"))
    return found


def leaks(path, patterns):
    with open(path, "rb") as handle:
        data = handle.read()
    return any(pattern in data for pattern in patterns)


def log_files(root):
    for folder, _dirs, files in os.walk(root):
        in_logs = os.path.basename(folder) == "logs"
        for name in files:
            if in_logs or name.endswith(".log"):
                yield os.path.join(folder, name)


def tree_files(root):
    for folder, _dirs, files in os.walk(root):
        for name in files:
            yield os.path.join(folder, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deployment", required=True)
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--file-if", action="append", nargs=2, default=[], metavar=("FLAG", "PATH"))
    parser.add_argument("--tree", action="append", default=[])
    parser.add_argument("--logs", action="append", default=[])
    args = parser.parse_args()

    with open(args.deployment, encoding="utf-8") as handle:
        secret = json.load(handle)["signing_secret"]
    if len(secret) < PIECE:
        print("the signing secret is shorter than one piece")
        return 1
    patterns = needles(secret)

    # The search must be able to find what it looks for.
    probe = b"\0garbage" + secret[20:20 + PIECE].encode() + b"more\0"
    if not any(pattern in probe for pattern in patterns):
        print("internal error: the search does not find a planted piece")
        return 1

    files, problems = [], []
    for path in args.file:
        if os.path.isfile(path):
            files.append(path)
        else:
            problems.append(f"missing file {path}")
    for flag, path in args.file_if:
        if flag == "1":
            if os.path.isfile(path):
                files.append(path)
            else:
                problems.append(f"missing file {path} (its target exists: build it first)")
    for root in args.tree:
        if os.path.isdir(root):
            files.extend(tree_files(root))
        else:
            print(f"note: {root} does not exist, skipped")
    for root in args.logs:
        if os.path.isdir(root):
            files.extend(log_files(root))

    checked = 0
    for path in sorted(set(files)):
        checked += 1
        if leaks(path, patterns):
            problems.append(f"the signing secret (or a 16-character piece of it) appears in {path}")
    for problem in problems:
        print(f"FAIL: {problem}")
    if problems:
        return 1
    print(f"OK: no piece of the signing secret in {checked} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
