#!/usr/bin/env python3
"""Checks that the code's layers run one way.

    scripts/check-layering.py [build folder]

Test code is a file under testsupport/ or a tools/ folder, or one named
*_test.cpp, *_benchmark.cpp, *_fuzz.cpp or *_test_util.h; everything else is
production code. A folder with a CMakeLists.txt is one part of the graph
(qzbacktest/ with its stage folders is one part, qzbot/demo/ another).

Over the tracked sources' `#include "folder/file.h"` lines:
  - no production file includes a file of test code;
  - the parts' graph of production includes has no loop.
With a configured build folder, over CMake's own model of its targets (the
file API; the folder is configured again to answer): a target is test code
when one of its sources is; no production target depends on test code, and
the production targets' graph has no loop.

Prints each finding and exits 1 when there is one.
"""

import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
TEST_SUFFIXES = ("_test.cpp", "_benchmark.cpp", "_fuzz.cpp", "_test_util.h")


def is_test_code(path):
    parts = path.split("/")
    return parts[0] == "testsupport" or "tools" in parts[:-1] or path.endswith(TEST_SUFFIXES)


def part_of(path, folders_with_cmake):
    folder = os.path.dirname(path)
    while folder and folder not in folders_with_cmake:
        folder = os.path.dirname(folder)
    return folder or "."


def find_loop(edges):
    """One loop of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                loop = visit(nxt)
                if loop:
                    return loop
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            loop = visit(node)
            if loop:
                return loop
    return None


def check_includes():
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "*.h", "*.cpp", "*CMakeLists.txt"],
                           check=True, capture_output=True, text=True).stdout.split()
    folders_with_cmake = {os.path.dirname(f) for f in files if f.endswith("CMakeLists.txt")}
    sources = set(f for f in files
                  if not f.endswith("CMakeLists.txt") and os.path.exists(os.path.join(ROOT, f)))
    findings = []
    edges = {}
    for path in sorted(sources):
        if is_test_code(path):
            continue
        here = part_of(path, folders_with_cmake)
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in sources:
                    continue
                included = m.group(1)
                if is_test_code(included):
                    findings.append(f"{path}:{number}: production code includes test code {included}")
                    continue
                there = part_of(included, folders_with_cmake)
                if there != here:
                    edges.setdefault(here, set()).add(there)
    loop = find_loop(edges)
    if loop:
        findings.append("the folders include each other in a loop: " + " -> ".join(loop))
    return findings


def check_targets(build):
    query = os.path.join(build, ".cmake", "api", "v1", "query", "codemodel-v2")
    os.makedirs(os.path.dirname(query), exist_ok=True)
    open(query, "a").close()
    subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = max(f for f in os.listdir(reply) if f.startswith("index-"))
    with open(os.path.join(reply, index)) as f:
        codemodel_file = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply, codemodel_file)) as f:
        configuration = json.load(f)["configurations"][0]
    names, deps, test_code = {}, {}, {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            target = json.load(f)
        sources = [s["path"] for s in target.get("sources", [])
                   if not os.path.isabs(s["path"]) and s["path"].endswith((".cpp", ".h"))]
        if not sources:
            continue  # custom and interface targets: nothing of ours compiled
        names[target["id"]] = target["name"]
        deps[target["id"]] = [d["id"] for d in target.get("dependencies", [])]
        test_code[target["id"]] = any(is_test_code(s) for s in sources)
    findings = []
    edges = {}
    for tid, name in names.items():
        if test_code[tid]:
            continue
        for dep in deps[tid]:
            if dep not in names:
                continue
            if test_code[dep]:
                findings.append(f"target {name} depends on test code {names[dep]}")
            else:
                edges.setdefault(name, set()).add(names[dep])
    loop = find_loop(edges)
    if loop:
        findings.append("the targets depend on each other in a loop: " + " -> ".join(loop))
    return findings


def main():
    findings = check_includes()
    if len(sys.argv) > 1:
        findings += check_targets(os.path.abspath(sys.argv[1]))
    for finding in findings:
        print(finding)
    if findings:
        return 1
    print("layering: production code includes no test code, and no folder or target depends on itself")
    return 0


if __name__ == "__main__":
    sys.exit(main())
