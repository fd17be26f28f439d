"""The report finder and the render tests' index page, in Python, for the saved run reports of the
report tests. Run from the working folder that holds test/data.

    saved_reports_oracle.py walk BASE_DIR ending|exact FILTER   -> {"paths": [...], "warnings": [...]}
    saved_reports_oracle.py index HEADER_LINE SUFFIX            -> the index page text
"""
import json
import os
import pathlib
import sys

ENTRY = "<dt><a href='../../{0}' target='_new'>{0}</a></dt><dd><a href='../../{1}' target='_new'>{1}</a></dd>"


def walk(base_dir, exact, filename_filter, warnings):
    for name in os.listdir(base_dir):
        path = base_dir + "/" + name
        if os.path.isfile(path):
            if (name == filename_filter) if exact else name.endswith(filename_filter):
                yield path
        elif os.path.isdir(path):
            yield from walk(path, exact, filename_filter, warnings)
        else:
            warnings.append("Neither a file, nor a dir: " + path)


def index(header_line, suffix):
    lines = [header_line]
    for f in sorted(walk("test/data/target", False, "report.json", [])):
        with open(f, encoding="utf-8") as report:
            document = json.load(report)
        if document.get("session"):
            p = pathlib.Path(f)
            lines.append(ENTRY.format(p.with_suffix(suffix), p))
    lines.append("</dl></body></html>")
    return "".join(line + "\n" for line in lines)


if __name__ == "__main__":
    if sys.argv[1] == "walk":
        warnings = []
        paths = list(walk(sys.argv[2], sys.argv[3] == "exact", sys.argv[4], warnings))
        json.dump({"paths": paths, "warnings": warnings}, sys.stdout)
    else:
        sys.stdout.write(index(sys.argv[2], sys.argv[3]))
