"""Renders the console report templates with Jinja2 and report filters written here in Python,
for every golden text of a fixture folder, and prints the results as one JSON mapping.

    console_oracle.py TEMPLATE_DIR FIXTURE_DIR
    console_oracle.py TEMPLATE_DIR -

A golden text is named <fixture>.<template id>.v<verbosity>.txt beside <fixture>.json; its
value is what the report generator prints: the rendered text and one line feed, or
"!Kind: message" when the rendering fails.

With "-", standard input holds {"zone": TZ, "sources": {name: template}, "renders": {key:
{"template": name, "data": document}}}: each template (one of "sources" or of the folder) is
rendered with its document as `data` at verbosity 1 in that time zone, and the mapping of the
keys to the rendered texts (no line feed added) or "!Kind: message" is printed.
"""
import datetime
import json
import math
import os
import sys
import time

os.environ["TZ"] = "UTC"
time.tzset()

import jinja2

TEMPLATE_FILES = {
    "header": "header.txt.jinja",
    "messages": "messages.txt.jinja",
    "basic_report": "basic_report.txt.jinja",
    "attribute_rank": "attribute_rank.txt.jinja",
    "data_meter": "data_meter.txt.jinja",
    "bias_meter": "bias_meter.txt.jinja",
    "system_meter": "system_meter.txt.jinja",
    "full_report": "full_report.txt.jinja",
    "standard_report": "standard_report.txt.jinja",
}


def undefined(v):
    return isinstance(v, jinja2.Undefined)


def to_float(v):
    return float(v) if isinstance(v, (int, str)) else v


def percent(number, width=8, precision=2):
    if undefined(number) or number is None:
        return " " * width
    try:
        return ("{:>" + str(width) + "." + str(precision) + "%}").format(to_float(number))
    except Exception:
        return "-" * width


def percentChange(number, width=8, precision=2):
    if undefined(number) or number is None:
        return " " * width
    try:
        return ("{:>+" + str(width) + "." + str(precision) + "%}").format(to_float(number))
    except Exception:
        return "-" * width


def percent100(number, width=8, precision=2):
    if undefined(number):
        return " " * width
    try:
        return percent(to_float(number) / 100, width, precision)
    except Exception:
        return "-" * width


def rightInt(number, width=8):
    if undefined(number):
        return " " * width
    try:
        if isinstance(number, (float, str)):
            number = int(number)
        return ("{:>" + str(width) + "d}").format(number)
    except Exception:
        return "-" * width


def rightFloat(number, width=8, precision=2):
    if undefined(number):
        return " " * width
    try:
        return ("{:>" + str(width) + "." + str(precision) + "f}").format(to_float(number))
    except Exception:
        return "-" * width


def rightStr(label, width=9):
    if undefined(label):
        return " " * width
    return ("{:>" + str(width) + "}").format(label)


def countDigits(number):
    if undefined(number):
        return 10
    return math.ceil(math.log(number) / math.log(10))


def decodeClassifier(code):
    if undefined(code):
        return ""
    return {"DT": "Decision Tree", "RF": "Random Forest", "NN": "Neural Network"}.get(code, "")


def rate(num, den):
    return num / den if den > 0 else 0.0


def TPR(s): return rate(s["TP"], s["TP"] + s["FN"])
def TNR(s): return rate(s["TN"], s["TN"] + s["FP"])
def PPV(s): return rate(s["TP"], s["TP"] + s["FP"])
def NPV(s): return rate(s["TN"], s["TN"] + s["FN"])
def F1(s): return rate(s["TP"], s["TP"] + 0.5 * (s["FP"] + s["FN"]))
def TS(s): return rate(s["TP"], s["TP"] + s["FN"] + s["FP"])


def lookupName(idx, names):
    if undefined(idx):
        return "-" * 10
    if isinstance(idx, str):
        return idx
    if undefined(names) or not names:
        return idx
    if idx < 0:
        return "*" * 7
    if idx >= len(names):
        return "-" * 7
    return names[idx]


def extractLabelsFromMap(mapp, label_count):
    if not undefined(mapp):
        if isinstance(mapp, dict):
            return list(mapp.keys())
        if isinstance(mapp, list):
            return [entry[0] for entry in mapp]
        return None
    if not undefined(label_count):
        return list(range(int(label_count)))
    return []


def isHeaderless(command):
    return isinstance(command, list) and "-headerless" in command


def secondsToDuration(secs):
    if undefined(secs):
        return " " * 10
    try:
        secs = int(secs)
        if secs < 60:
            return "less than a minute"
        if secs < 3600:
            mins = secs // 60
            return f"{mins} {'minutes' if mins > 1 else 'minute'}"
        return str(datetime.timedelta(seconds=secs))
    except Exception:
        return "-" * 8


def formatRecommendations(blurbs, prefix_string="    "):
    if undefined(blurbs):
        return ""
    try:
        return "\n".join(prefix_string + b for b in blurbs)
    except Exception:
        return "-" * 8


def formatTime(timestamp, format_string="%m/%d/%Y, %H:%M %Z"):
    if undefined(timestamp):
        return " " * 10
    try:
        return time.strftime(format_string, time.localtime(int(timestamp)))
    except Exception:
        return "-" * 8


def isDurationSignificant(now, then):
    return now - then > 3


PERIODS = [("y", 31536000), ("m", 2592000), ("d", 86400), ("h", 3600), ("m", 60), ("s", 1)]


def formatDurationExact(now, then):
    if undefined(now) or undefined(then):
        return " " * 10
    try:
        seconds = int(now) - int(then)
        if seconds < 1:
            return "< 1s"
        pieces = []
        for letter, length in PERIODS:
            if length <= seconds:
                pieces.append(f"{seconds // length}{letter}")
                seconds %= length
        return " ".join(pieces)
    except Exception:
        return "-" * 8


FILTERS = [percent, percentChange, percent100, rightInt, rightFloat, rightStr, countDigits,
           decodeClassifier, TPR, TNR, PPV, NPV, F1, TS, lookupName, extractLabelsFromMap,
           isHeaderless, secondsToDuration, formatRecommendations, formatTime,
           isDurationSignificant, formatDurationExact]


def loaded(document):
    """The document as the report generator hands it over: a predictor's output wrapped."""
    if not document.get("session") and document.get("instance_count"):
        return {"session": {"system_meter": document}}
    return document


def environment(loader):
    env = jinja2.Environment(loader=loader, autoescape=jinja2.select_autoescape(["html", "xml"]))
    env.filters.update({f.__name__: f for f in FILTERS})
    return env


def render(env, template_name, document, level, line_feed=""):
    context = {"data": document, "verbosity_level": level, "datetime": datetime.datetime}
    try:
        return env.get_template(template_name).render(context) + line_feed
    except Exception as e:
        return f"!{type(e).__name__}: {e}"


def render_requests(template_dir, request):
    os.environ["TZ"] = request.get("zone", "UTC")
    time.tzset()
    env = environment(jinja2.ChoiceLoader([jinja2.DictLoader(request.get("sources", {})),
                                           jinja2.FileSystemLoader(template_dir)]))
    return {key: render(env, r["template"], r["data"], 1) for key, r in request["renders"].items()}


def main(template_dir, fixture_dir):
    if fixture_dir == "-":
        json.dump(render_requests(template_dir, json.load(sys.stdin)), sys.stdout)
        return
    env = environment(jinja2.FileSystemLoader(template_dir))
    results = {}
    for name in sorted(os.listdir(fixture_dir)):
        if not name.endswith(".txt"):
            continue
        fixture, template_id, level, _ = name.rsplit(".", 3)
        with open(os.path.join(fixture_dir, fixture + ".json"), encoding="utf-8") as f:
            document = loaded(json.load(f))
        results[name] = render(env, TEMPLATE_FILES[template_id], document, int(level[1:]), "\n")
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main(*sys.argv[1:])
