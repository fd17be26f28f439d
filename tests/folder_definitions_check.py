#!/usr/bin/env python3
"""A compile definition that names the checkout or the build folder reaches only the file that uses it.

Usage: folder_definitions_check.py SOURCE_DIR BUILD_DIR COMPILE_COMMANDS

Every other file then compiles with the same command line in a clone in any folder, so that the
compiler cache serves it without running the preprocessor. Prints each file that receives such a
definition without naming it and ends 1; ends 0 when there is none.
"""
import json
import re
import shlex
import sys


def main(source_dir, build_dir, commands):
    folders = [source_dir.rstrip('/'), build_dir.rstrip('/')]
    stray = []
    with open(commands) as listing:
        for entry in json.load(listing):
            with open(entry['file'], errors='replace') as source:
                text = source.read()
            for word in shlex.split(entry['command']):
                if not word.startswith('-D') or '=' not in word:
                    continue
                name, value = word[2:].split('=', 1)
                named = re.search(r'\b%s\b' % re.escape(name), text)
                if any(folder in value for folder in folders) and not named:
                    stray.append('%s: %s' % (entry['file'], name))
    for line in stray:
        print(line)
    return 1 if stray else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
