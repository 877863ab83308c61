#!/usr/bin/env python3
"""Holds the shell's includes to the layer table of the README.

The table under "The shell inside is layers" names every module of src/lib and src/notifier
(a module is a file's name without .hpp or .cpp; those of src/notifier carry "notifier/"), one
layer a row, the start-up first. A module may include one of its own layer or of a layer below;
an include of a higher layer, a module the table does not place, a name in the table that no file
has, and modules that include each other in a circle all fail the check, each said on its own
line with the file and line of the include.

Usage: include_layers.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

TABLE_HEADER = re.compile(r"^\|\s*layer, top to bottom\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:lib|notifier)/[^"]+)\.(?:hpp|h)"')
FOLDERS = {"lib": "", "notifier": "notifier/"}


def read_table(readme):
    """The layers in order, each a list of module names."""
    lines = readme.read_text(encoding="utf-8").splitlines()
    start = next((i for i, line in enumerate(lines) if TABLE_HEADER.match(line)), None)
    if start is None:
        raise SystemExit(f"{readme}: no table whose first column is 'layer, top to bottom'")
    layers = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2:
            raise SystemExit(f"{readme}: a row of the layer table has no modules: {line}")
        layers.append((cells[0], re.findall(r"`([^`]+)`", cells[1])))
    return layers


def modules_of(source):
    """Every module of src/lib and src/notifier, with its files."""
    found = {}
    for folder, prefix in FOLDERS.items():
        for path in sorted((source / "src" / folder).iterdir()):
            if path.suffix in (".hpp", ".cpp", ".h"):
                found.setdefault(prefix + path.stem, []).append(path)
    return found


def includes_of(path):
    """(line number, included module) for each include of a module of the shell."""
    out = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            name = match.group(1)
            out.append((number, name[len("lib/"):] if name.startswith("lib/") else name))
    return out


def find_cycle(graph):
    """One circle of modules, as a list that begins and ends with the same name; None if none."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(source):
    readme = source / "README.md"
    layers = read_table(readme)
    rank = {}
    problems = []
    for index, (layer, names) in enumerate(layers):
        for name in names:
            if name in rank:
                problems.append(f"{readme}: `{name}` stands in two layers of the table")
            rank[name] = index
    modules = modules_of(source)
    for name in sorted(set(rank) - set(modules)):
        problems.append(f"{readme}: the layer table names `{name}`, which no file of the shell is")
    for name in sorted(set(modules) - set(rank)):
        problems.append(f"{modules[name][0]}: `{name}` stands in no layer of the README's table")

    graph = {}
    for name, paths in modules.items():
        for path in paths:
            for number, target in includes_of(path):
                if target == name:
                    continue
                graph.setdefault(name, set()).add(target)
                if name in rank and target in rank and rank[target] < rank[name]:
                    problems.append(
                        f"{path}:{number}: `{name}` ({layers[rank[name]][0]}) includes "
                        f"`{target}` of a higher layer ({layers[rank[target]][0]})")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("modules include each other in a circle: " + " -> ".join(cycle))
    return problems, len(modules)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    problems, count = check(Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{count} modules of the shell keep to the README's layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
