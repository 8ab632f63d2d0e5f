#!/usr/bin/env python3
"""Prints "<key> <file>" for each C++ source given: the SHA-256 of what clang-tidy's verdict depends on,
namely the file preprocessed with its own compile command (comments kept, so NOLINT counts; the tree's
path taken out, so fresh clones elsewhere share keys), that command's flags but the warning ones, every
.clang-tidy file and the clang-tidy version. A file without a compile command gets the key "-" (never
cached).

Usage: tidy-keys.py <build dir> <jobs> <file>..."""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

# Output flags of the compile command; preprocessing writes to stdout and makes no dependency file.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}


def preprocess_args(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in DROP_WITH_VALUE:
            skip = True
        elif arg not in DROP:
            out.append(arg)
    return out + ["-E", "-C", "-o", "-"]


def main():
    build, jobs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    root = os.getcwd()
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in json.load(f)}

    common = hashlib.sha256()
    version = subprocess.run(["clang-tidy-16", "--version"], capture_output=True, check=True).stdout
    common.update(version)
    tidy_files = subprocess.run(["git", "ls-files", "-z", ".clang-tidy", "*/.clang-tidy"],
                                capture_output=True, check=True).stdout.split(b"\0")
    for name in sorted(n for n in tidy_files if n):
        with open(name, "rb") as f:
            common.update(name + b"\0" + f.read())

    def key(path):
        entry = db.get(os.path.realpath(path))
        if entry is None:
            return "-"
        args = preprocess_args(entry)
        done = subprocess.run(args, cwd=entry["directory"], capture_output=True)
        if done.returncode != 0:
            return "-"
        h = common.copy()
        # Warning flags left out: clang-tidy runs with -Wno-everything, so -Werror in CI changes nothing.
        flags = [a for a in args if not a.startswith("-W")]
        h.update(" ".join(flags).replace(root, "").encode() + b"\0")
        h.update(done.stdout.replace(root.encode(), b""))
        return h.hexdigest()

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, k in zip(files, pool.map(key, files)):
            print(k, path)


if __name__ == "__main__":
    main()
