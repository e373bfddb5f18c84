#!/usr/bin/env python3
"""Checks that the code's layers run one way, as ARCHITECTURE.md declares them.

    scripts/check-layering.py [--root <tree>] [build folder]

A folder with a CMakeLists.txt is one part of the graph (qzbacktest/ with its
stage folders is one part, qzbot/demo/ another). ARCHITECTURE.md holds the
one table of which part may use which, between the lines
"<!-- layering table: begin -->" and "<!-- layering table: end -->": a row
"| `qzstrat_ma3` | `qzstrat_base` |" lets qzstrat_ma3 use qzstrat_base and,
through it, whatever qzstrat_base may use. The check reads that table; there
is no second list.

Test code is a file under testsupport/, simulation/ (the bot's seeded
simulation, which only tests and its own tool run) or a tools/ folder, or one named
*_test.cpp, *_benchmark.cpp, *_fuzz.cpp or *_test_util.h; everything else is
production code. Over the tracked sources' `#include "folder/file.h"` lines:
  - a production file includes only its own part and the parts its row
    allows (so a library never includes a higher one or a program, and a
    strategy never includes another strategy);
  - a part with production code that the table does not list is a finding;
  - no production file includes a file of test code;
  - a file under an `internal/` folder is included only from its own part
    (its library and that library's tests);
  - the parts' graph of production includes has no loop.
With a configured build folder, over CMake's own model of its targets (the
file API; the folder is configured again to answer): a target is test code
when one of its sources is; no production target depends on test code, a
production target depends only on targets of its own part and of the parts
its row allows, and the production targets' graph has no loop.

--root checks another tree (the check's own test plants small ones); without
it the check runs over the repository's tracked files.

Prints each finding and exits 1 when there is one.
"""

import json
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
TEST_FOLDERS = ("testsupport", "simulation")
TEST_SUFFIXES = ("_test.cpp", "_benchmark.cpp", "_fuzz.cpp", "_test_util.h")
TABLE_BEGIN = "<!-- layering table: begin -->"
TABLE_END = "<!-- layering table: end -->"
NAME = re.compile(r"`([^`]+)`")


def is_test_code(path):
    parts = path.split("/")
    return parts[0] in TEST_FOLDERS or "tools" in parts[:-1] or path.endswith(TEST_SUFFIXES)


def part_of(path, folders_with_cmake):
    folder = os.path.dirname(path)
    while folder and folder not in folders_with_cmake:
        folder = os.path.dirname(folder)
    return folder or "."


def internal_owner(path, folders_with_cmake):
    """The part whose private file this is, or None for a public one."""
    parts = path.split("/")
    if "internal" not in parts[:-1]:
        return None
    return part_of(path, folders_with_cmake)


def read_table(root):
    """The declared layers: part -> the parts it names, from ARCHITECTURE.md."""
    path = os.path.join(root, "ARCHITECTURE.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if TABLE_BEGIN not in text or TABLE_END not in text:
        raise SystemExit(f"{path}: no layering table between '{TABLE_BEGIN}' and '{TABLE_END}'")
    body = text.split(TABLE_BEGIN, 1)[1].split(TABLE_END, 1)[0]
    table = {}
    for line in body.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0].startswith("`"):
            continue  # the header, its rule line, blank lines
        table[NAME.findall(cells[0])[0]] = NAME.findall(cells[1])
    for part, uses in table.items():
        for used in uses:
            if used not in table:
                raise SystemExit(f"{path}: the layering table's row {part} names {used}, which has no row")
    return table


def allowed(table):
    """part -> every part it may use: its row's and, through them, theirs."""
    closure = {}

    def reach(part, seen):
        for used in table.get(part, ()):
            if used not in seen:
                seen.add(used)
                reach(used, seen)
        return seen

    for part in table:
        closure[part] = reach(part, set())
    return closure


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


def list_files(root, tracked):
    if tracked:
        return subprocess.run(["git", "-C", root, "ls-files", "*.h", "*.cpp", "*CMakeLists.txt"],
                              check=True, capture_output=True, text=True).stdout.split()
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            if name.endswith((".h", ".cpp")) or name == "CMakeLists.txt":
                files.append(os.path.relpath(os.path.join(folder, name), root))
    return files


def check_includes(root, tracked, may_use):
    files = list_files(root, tracked)
    folders_with_cmake = {os.path.dirname(f) for f in files if f.endswith("CMakeLists.txt")}
    sources = set(f for f in files
                  if not f.endswith("CMakeLists.txt") and os.path.exists(os.path.join(root, f)))
    findings = []
    unlisted = set()
    edges = {}
    for path in sorted(sources):
        test_code = is_test_code(path)
        here = part_of(path, folders_with_cmake)
        if not test_code and here not in may_use:
            unlisted.add(here)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in sources:
                    continue
                included = m.group(1)
                there = part_of(included, folders_with_cmake)
                owner = internal_owner(included, folders_with_cmake)
                if owner is not None and owner != here:
                    findings.append(f"{path}:{number}: includes {included}, a private file of {owner}")
                    continue
                if test_code:
                    continue  # tests, benchmarks, fuzz targets and tools may use any public header
                if is_test_code(included):
                    findings.append(f"{path}:{number}: production code includes test code {included}")
                    continue
                if there == here:
                    continue
                edges.setdefault(here, set()).add(there)
                if here in may_use and there not in may_use[here]:
                    findings.append(f"{path}:{number}: {here} includes {included}, but ARCHITECTURE.md's "
                                    f"layering table does not let {here} use {there}")
    for part in sorted(unlisted):
        findings.append(f"{part}: production code in a part that ARCHITECTURE.md's layering table does not list")
    loop = find_loop(edges)
    if loop:
        findings.append("the folders include each other in a loop: " + " -> ".join(loop))
    return findings


def check_targets(build, may_use):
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
    names, deps, test_code, part = {}, {}, {}, {}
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
        part[target["id"]] = target["paths"]["source"]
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
                continue
            edges.setdefault(name, set()).add(names[dep])
            here, there = part[tid], part[dep]
            if here != there and there not in may_use.get(here, ()):
                findings.append(f"target {name} ({here}) depends on {names[dep]} ({there}), but "
                                f"ARCHITECTURE.md's layering table does not let {here} use {there}")
    loop = find_loop(edges)
    if loop:
        findings.append("the targets depend on each other in a loop: " + " -> ".join(loop))
    return findings


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tracked = True
    if len(argv) > 2 and argv[1] == "--root":
        root, tracked = os.path.abspath(argv[2]), False
        argv = argv[:1] + argv[3:]
    may_use = allowed(read_table(root))
    findings = check_includes(root, tracked, may_use)
    if len(argv) > 1:
        findings += check_targets(os.path.abspath(argv[1]), may_use)
    for finding in findings:
        print(finding)
    if findings:
        return 1
    print("layering: every include and link follows ARCHITECTURE.md's layering table, private files stay "
          "in their part, production code includes no test code, and nothing depends on itself")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
