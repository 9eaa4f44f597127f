#!/usr/bin/env python3
"""Finds include cycles between the folders of src/.

A file in src/A that includes "B/x.h" makes folder A depend on folder B.
A cycle among those dependencies (A -> B -> ... -> A) means neither folder
can be read, built or tested without the other; each one is printed with
the includes that close it, and the exit status is 1.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_edges(src):
    folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}
    edges = {f: {} for f in folders}
    for folder in sorted(folders):
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cc', '.inc')):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    head = target.split('/', 1)[0]
                    if '/' in target and head in folders and head != folder:
                        edges[folder].setdefault(head, os.path.relpath(path, src) + ' -> ' + target)
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm: the groups of folders that reach each other."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', '..', 'src')
    edges = folder_edges(src)
    groups = strongly_connected(edges)
    for group in groups:
        print('check-include-cycles: folders in a cycle: ' + ', '.join(group), file=sys.stderr)
        members = set(group)
        for a in group:
            for b, why in sorted(edges[a].items()):
                if b in members:
                    print('  ' + why, file=sys.stderr)
    if groups:
        return 1
    print('check-include-cycles: %d folders of src/, no include cycle between them' % len(edges))
    return 0


if __name__ == '__main__':
    sys.exit(main())
