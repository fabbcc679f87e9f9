#!/usr/bin/env python3
"""Holds the layer map over the sources: arrows only point down.

Prints one line per offence (file:line: rule: the include or name) and exits 1 when there is
any, 0 when the tree is clean.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.cxx', '.c')
SCANNED_ROOTS = ('platform', 'app', 'runner', 'tests', 'benchmarks', 'tools')
# Planted offences of the check's own tests; they must not fail the real tree.
FIXTURE_DIR = 'fixtures'

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
OS_MACRO_RE = re.compile(r'\bQ_OS_\w*')

# Core folders that hold no presentation; platform/ holds none outside platform/widgets/.
CORE_WITHOUT_WIDGETS = ('models', 'network', 'db', 'crypto', 'providers', 'utils', 'text')
LOGIC_FOLDERS = ('data', 'logic')


def widget_headers(qt_include_dir):
    """Header names of the QtWidgets module; those QtGui also ships are Gui's."""
    if not qt_include_dir:
        return set()
    widgets = os.path.join(qt_include_dir, 'QtWidgets')
    gui = os.path.join(qt_include_dir, 'QtGui')
    names = set(os.listdir(widgets)) if os.path.isdir(widgets) else set()
    if os.path.isdir(gui):
        names -= set(os.listdir(gui))
    return names


def is_widgets_include(target, headers):
    if target == 'QtWidgets' or target.startswith('QtWidgets/'):
        return True
    return '/' not in target and target in headers


def resolve(root, source, bracket, target):
    """The include as a path from the root when it names a file of the tree, else as written."""
    if target.split('/', 1)[0] in SCANNED_ROOTS:
        return target
    if bracket == '"':
        local = os.path.normpath(os.path.join(os.path.dirname(source), target))
        if not local.startswith('..') and os.path.exists(os.path.join(root, local)):
            return local.replace(os.sep, '/')
    return target


def feature_of(path):
    parts = path.split('/')
    if len(parts) > 2 and parts[0] == 'app' and parts[1] == 'features':
        return parts[2]
    return None


def forbids_widgets(path):
    parts = path.split('/')
    if parts[0] == 'platform':
        return len(parts) < 2 or parts[1] != 'widgets'
    if parts[:2] == ['app', 'core']:
        return len(parts) > 2 and parts[2] in CORE_WITHOUT_WIDGETS
    if feature_of(path):
        return any(part in LOGIC_FOLDERS for part in parts[3:-1])
    return False


def include_offences(path, resolved, target, headers):
    if path.startswith('platform/') and resolved.split('/', 1)[0] in ('app', 'runner'):
        yield 'platform includes the application or the runner'
    if path.startswith('app/core/') and resolved.startswith('app/features/'):
        yield 'core includes a feature'
    if forbids_widgets(path) and is_widgets_include(target, headers):
        yield 'widgets outside presentation'
    own, other = feature_of(path), feature_of(resolved)
    if own and other and own != other and 'presentation' in resolved.split('/')[3:-1]:
        yield "a feature includes another feature's presentation"


def sources(root):
    for top in SCANNED_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d != FIXTURE_DIR)
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, '/'), full


def check(root, headers):
    offences = []
    for path, full in sources(root):
        with open(full, encoding='utf-8', errors='replace') as text:
            lines = text.read().splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE_RE.match(line)
            if match:
                bracket, target = match.groups()
                written = '#include %s%s%s' % (bracket, target, '>' if bracket == '<' else '"')
                resolved = resolve(root, path, bracket, target)
                for rule in include_offences(path, resolved, target, headers):
                    offences.append('%s:%d: %s: %s' % (path, number, rule, written))
            if not path.startswith('platform/'):
                for name in OS_MACRO_RE.findall(line):
                    offences.append('%s:%d: operating-system switch outside platform: %s' % (path, number, name))
    return offences


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument('--qt-include-dir', default='',
                        help='the folder holding QtWidgets/ and QtGui/ (their header names)')
    args = parser.parse_args(argv)
    headers = widget_headers(args.qt_include_dir)
    if args.qt_include_dir and not headers:
        print('no QtWidgets headers under %s' % args.qt_include_dir, file=sys.stderr)
        return 2
    offences = check(os.path.abspath(args.root), headers)
    for offence in offences:
        print(offence)
    if offences:
        print('%d offence(s) against the layer map' % len(offences), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
