#!/usr/bin/env python3
"""Every folder that a source of src/ includes belongs to a library its own library depends on.

Usage: layering_check.py SRC LIBRARIES

LIBRARIES is the build's libraries.txt (one "name<TAB>folder<TAB>links" line per library, written
by src/CMakeLists.txt). A file belongs to the library of the nearest folder above it that holds
one; an include of another library's file must be of a library that its own links, directly or
through the libraries it links. Prints each include that is not and ends 1; ends 0 when all are.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(src, listing):
    src = os.path.realpath(src)
    links, library_of_folder = {}, {}
    with open(listing) as lines:
        for line in lines:
            name, folder, linked = line.rstrip('\n').split('\t')
            links[name] = [item for item in linked.split(';') if item.startswith('quvenor_')]
            library_of_folder[os.path.realpath(folder)] = name

    def owner(path):
        folder = os.path.dirname(path)
        while folder.startswith(src):
            if folder in library_of_folder:
                return library_of_folder[folder]
            folder = os.path.dirname(folder)
        return None

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for linked in links.get(name, []):
            if linked not in seen:
                seen.add(linked)
                closure(linked, seen)
        return seen

    problems = []
    for folder, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(('.cpp', '.hpp', '.def')):
                continue
            path = os.path.join(folder, name)
            library = owner(path)
            with open(path, encoding='utf-8') as text:
                includes = INCLUDE.findall(text.read())
            for included in includes:
                target = os.path.join(src, included)
                if not os.path.exists(target):
                    continue  # a header of the build folder or beside the file
                needed = owner(target)
                if needed is None or needed == library:
                    continue
                if library is None or needed not in closure(library):
                    problems.append('%s includes %s of %s, which %s does not depend on (add it to its DEPS or '
                                    'move the file)' % (os.path.relpath(path, src), included, needed,
                                                        library or 'no library (a folder without one)'))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
