# Python's own argparse built from quvenor's option table, as a reference for the C++ parser.
# Reads {"table": the table as option_table_dump prints it, "cases": [{"columns", "words"}]} as
# JSON on standard input and writes, per case, its status, stdout, stderr and the sorted
# namespace items' repr (None when the parse did not finish).
import argparse
import contextlib
import io
import json
import os
import sys

TYPES = {"str": str, "int": int, "float": float}


def build(table):
    p = argparse.ArgumentParser(prog=table["prog"], usage=table.get("usage"),
                                description=table["description"] or None, epilog=table["epilog"] or None,
                                formatter_class=getattr(argparse, table["formatter"]),
                                add_help=table["add_help"], allow_abbrev=table["allow_abbrev"])
    groups = {g["key"]: p.add_argument_group(g.get("title"), g.get("description")) for g in table["groups"]}
    for entry in table["arguments"]:
        keywords = dict(entry)
        flags = keywords.pop("flags")
        container = groups[keywords.pop("group")] if "group" in keywords else p
        # argparse knows its SUPPRESS by identity, not by its text
        for key in ("help", "default", "metavar", "dest"):
            if keywords.get(key) == argparse.SUPPRESS:
                keywords[key] = argparse.SUPPRESS
        if "type" in keywords:
            keywords["type"] = TYPES[keywords["type"]]
        if "minimum" in keywords:
            raise SystemExit("the oracle has no counterpart of minimum (" + "/".join(flags) + ")")
        container.add_argument(*flags, **keywords)
    return p


cfg = json.load(sys.stdin)
results = []
for case in cfg["cases"]:
    os.environ["COLUMNS"] = str(case["columns"])
    parser = build(cfg["table"])
    out, err = io.StringIO(), io.StringIO()
    status, ns = None, None
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            ns = repr(sorted(vars(parser.parse_args(case["words"])).items()))
        except SystemExit as e:
            status = e.code
    results.append({"status": status, "out": out.getvalue(), "err": err.getvalue(), "ns": ns})
print(json.dumps(results))
