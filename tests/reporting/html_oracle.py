"""Renders the HTML report's templates with Jinja2 and report filters written in Python (those of
console_oracle.py and the few the HTML report adds), and prints the results as one JSON list.

    html_oracle.py TEMPLATE_DIR < job.json

The job is a mapping: "settings" (placeholder -> address, put into every template as the report
engine does), "static_pages" (names whose text is rendered as it stands), "parameters" (the
parameter documentation table) and "cases", each {"template": name, "context": {...}} or
{"source": template text, "context": {...}}. Each result is the rendered text, or
"!Kind: message" when the rendering fails.
"""
import datetime
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jinja2

import console_oracle  # sets TZ=UTC

undefined = console_oracle.undefined


def main(template_dir):
    job = json.load(sys.stdin)
    parameters = job["parameters"]

    def get_parameter(parameter1):
        if isinstance(parameter1, str) and parameter1.startswith("-"):
            return parameters.get(parameter1.lstrip("-"))
        return None

    def decode_maybe_param(parameter1, parameter2):
        return not (parameter1 == "-rank" and isinstance(parameter2, str) and parameter2[:1].isdigit())

    def stripWord(blurb, strip_word):
        return blurb.replace(strip_word, "")

    def formatTimeNow(format_string="%m/%d/%Y %H:%M"):
        return time.strftime(format_string, time.localtime())

    def source_of(name):
        path = os.path.join(template_dir, name)
        if not os.path.isfile(path):
            return None
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        for placeholder, value in job["settings"]:
            text = text.replace(placeholder, value)
        if name in job["static_pages"]:
            text = "{% raw %}" + text + "{% endraw %}"
        return text

    env = jinja2.Environment(loader=jinja2.FunctionLoader(source_of),
                             autoescape=jinja2.select_autoescape(["html", "xml"]))
    env.filters.update({f.__name__: f for f in console_oracle.FILTERS})
    env.filters.update({f.__name__: f for f in [get_parameter, decode_maybe_param, stripWord, formatTimeNow]})
    results = []
    for case in job["cases"]:
        context = dict(case["context"], datetime=datetime.datetime)
        try:
            if "source" in case:
                template = env.from_string(case["source"])
            else:
                template = env.get_template(case["template"])
            results.append(template.render(context))
        except Exception as e:
            results.append(f"!{type(e).__name__}: {e}")
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main(*sys.argv[1:])
