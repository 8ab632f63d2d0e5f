#!/usr/bin/env python3
"""Prints, once each, the translation units that compile the given sources: a source's own entry in the
compile commands, or else the unity batch (build/**/Unity/*.cxx) that includes it. A source that no unit
compiles is printed as it is (clang-tidy then reports that it has no compile command).

Usage: tidy-units.py <build dir> <file>..."""
import glob
import json
import os
import re
import sys


def main():
    build, files = sys.argv[1], sys.argv[2:]
    with open(os.path.join(build, "compile_commands.json")) as f:
        units = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(f)}
    included_by = {}
    for batch in glob.glob(os.path.join(build, "**", "Unity", "*.cxx"), recursive=True):
        batch = os.path.realpath(batch)
        if batch not in units:
            continue
        with open(batch) as f:
            for source in re.findall(r'^#include "(.+)"$', f.read(), re.MULTILINE):
                included_by[os.path.realpath(source)] = batch
    seen = set()
    for path in files:
        real = os.path.realpath(path)
        unit = real if real in units else included_by.get(real, path)
        if unit not in seen:
            seen.add(unit)
            print(unit)


if __name__ == "__main__":
    main()
