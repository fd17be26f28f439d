"""Renders template cases with Jinja2 (default settings, DictLoader, html/xml autoescape,
datetime = datetime.datetime, TZ=UTC) and prints them with the expected results as JSON.

    oracle.py corpus DIR...     the cases of every *.case file of the folders
    oracle.py random SEED N     N random expressions over a fixed context

Case files: "=== name" starts a case, "--- template NAME" a template (the first one is
rendered), "--- context" its JSON context. A section ends before the next marker line,
without the line break that precedes it.
"""
import datetime
import json
import math
import os
import random
import sys
import time

os.environ["TZ"] = "UTC"
time.tzset()

import jinja2


def parse_cases(path):
    cases, case, section = [], None, None
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    buf = []

    def close():
        if case is None or section is None:
            return
        text = "\n".join(buf)
        if section == "context":
            case["context"] = json.loads(text) if text.strip() else {}
        else:
            case["templates"][section] = text
            case.setdefault("main", section)

    for line in lines:
        if line.startswith("=== ") or line.startswith("--- "):
            close()
            buf = []
            if line.startswith("=== "):
                case = {"file": os.path.basename(path), "name": line[4:].strip(), "templates": {}, "context": {}}
                cases.append(case)
                section = None
            elif line.startswith("--- template "):
                section = line[len("--- template "):].strip()
            elif line.strip() == "--- context":
                section = "context"
            else:
                raise SystemExit(f"{path}: bad marker {line!r}")
        else:
            buf.append(line)
    close()
    return cases


def render(case):
    env = jinja2.Environment(loader=jinja2.DictLoader(case["templates"]),
                             autoescape=jinja2.select_autoescape(["html", "xml"]))
    context = dict(case["context"])
    context["datetime"] = datetime.datetime
    try:
        return {"out": env.get_template(case["main"]).render(context)}
    except Exception as e:  # the kind and text are what the engine must match
        return {"error": [type(e).__name__, getattr(e, "message", None) or str(e)]}


def corpus(dirs):
    cases = []
    for d in dirs:
        for name in sorted(os.listdir(d)):
            if name.endswith(".case"):
                cases.extend(parse_cases(os.path.join(d, name)))
    for case in cases:
        case["expect"] = render(case)
    return cases


RANDOM_CONTEXT = {
    "i": 7, "j": -3, "z": 0, "big": 123456789, "f": 2.5, "g": -0.0, "h": 1e-05, "k": 1e16,
    "nan": float("nan"), "inf": float("inf"), "ninf": float("-inf"),
    "s": "héllo wörld", "t": "abc", "e": "", "u": "日本語", "q": "a'b\"c<&>",
    "l": [1, 2.5, "x", None, [3, 4]], "m": {"a": 1, "b": [1, 2], "ü": "v", "1": 2},
    "n": None, "b": True, "c": False, "nested": {"x": {"y": [10, 20, 30]}},
}


FILTERS = ["length", "list", "join", "int", "escape", 'join("-")', "int(5)", "truncate(5)"]
KEYS = ["0", "-1", "1:", ":2", "::-1", '"a"', "i", "2"]


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def leaf(self):
        r = self.r
        return r.choice([
            lambda: str(r.randint(-5, 20)), lambda: repr(r.choice([0.5, 1.0, -2.25, 3.0, 1e-3])),
            lambda: r.choice([k for k in RANDOM_CONTEXT if k != "big"]), lambda: r.choice(["missing", "nope.x"]),
            lambda: r.choice(["'ab'", "'é'", "''", "\"x y\"", "'-'"]),
            lambda: r.choice(["none", "true", "false"]),
            lambda: r.choice(["[1, 2]", "[]", "(1, 'a')", "(3,)", "{'a': 1}", "{}", "range(4)"]),
        ])()

    def expr(self, depth):
        r = self.r
        if depth <= 0 or r.random() < 0.25:
            return self.leaf()
        a = lambda: self.expr(depth - 1)
        kind = r.randrange(12)
        if kind == 0:
            return f"({a()} {r.choice(['+', '-', '*', '/', '//', '%'])} {a()})"
        if kind == 1:
            return f"({a()} ** {r.choice(['0', '1', '2', '3', '-1', '0.5'])})"
        if kind == 2:
            return f"({a()} {r.choice(['==', '!=', '<', '<=', '>', '>='])} {a()})"
        if kind == 3:
            return f"({a()} {r.choice(['and', 'or'])} {a()})"
        if kind == 4:
            return f"(not {a()})" if r.random() < 0.5 else f"(-{a()})"
        if kind == 5:
            return f"({a()} {r.choice(['in', 'not in'])} {a()})"
        if kind == 6:
            return f"({a()} ~ {a()})"
        if kind == 7:
            flt = r.choice(FILTERS)
            return f"({a()}|{flt})"
        if kind == 8:
            return f"({a()} is {r.choice(['defined', 'undefined', 'none', 'string', 'number', 'mapping', 'sequence', 'iterable'])})"
        if kind == 9:
            key = r.choice(KEYS)
            # Jinja folds constant slices at compile time with lookup rules; slice names only.
            base = r.choice(["s", "t", "l", "u", "m", "n", "i", "missing"]) if ":" in key else a()
            return f"{base}[{key}]"
        if kind == 10:
            return f"({a()} if {a()} else {a()})"
        return f"{r.choice(['m', 'nested.x', 'l', 't', 'missing'])}.{r.choice(['a', 'y', 'x', '0', 'b'])}"


def too_big(out):
    digits = 0
    for ch in out + " ":
        if ch.isdigit():
            digits += 1
        else:
            if digits >= 18:
                return True
            digits = 0
    return "j)" in out


def random_cases(seed, count):
    gen = Generator(seed)
    cases = []
    while len(cases) < count:
        expr = gen.expr(3)
        case = {"file": "random", "name": expr, "templates": {"e.txt": "{{ " + expr + " }}"},
                "main": "e.txt", "context": RANDOM_CONTEXT}
        case["expect"] = render(case)
        if "out" in case["expect"] and too_big(case["expect"]["out"]):
            continue
        if "error" in case["expect"] and case["expect"]["error"][0] in ("OverflowError", "MemoryError"):
            continue
        cases.append(case)
    return cases


def main(argv):
    if argv[1] == "corpus":
        cases = corpus(argv[2:])
    else:
        cases = random_cases(int(argv[2]), int(argv[3]))
    json.dump(cases, sys.stdout)


if __name__ == "__main__":
    main(sys.argv)
