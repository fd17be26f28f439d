# Python's own argparse built with quvenor's option table, as a reference for the C++ parser.
# Reads {"version", "server", "can_local", "samples", "docs", "cases": [{"columns", "words"}]}
# as JSON on standard input and writes, per case, its status, stdout, stderr and the sorted
# namespace items' repr (None when the parse did not finish).
import argparse
import contextlib
import io
import json
import os
import sys

BOLD, TITLE, BLU, NOC = "\x1b[01;1m", "\x1b[01;30m", "\x1b[01;34m", "\x1b[0m"


def build(cfg):
    S = argparse.SUPPRESS
    samples, docs = cfg["samples"], cfg["docs"]
    epilog = (BOLD + "Examples:\n" + NOC
              + "Measure and build a random forest predictor for titanic\n" + BLU
              + "\tquvenor " + samples + "/data/public/titanic_train.csv \n\n" + NOC
              + "Build a better predictor by ignoring columns:\n" + BLU
              + '\tquvenor titanic_train.csv -ignorecolumns "PassengerId,Name" -target Survived \n\n' + NOC
              + "Automatically select the important columns by using ranking:\n" + BLU
              + "\tquvenor titanic_train.csv -rank -target Survived \n\n" + NOC
              + "Build a neural network model with effort of 5:\n" + BLU
              + "\tquvenor titanic_train.csv -f NN -e 5 -target Survived\n\n" + NOC
              + "Measure headerless dataset:\n" + BLU
              + "\tquvenor " + samples + "/data/public/bank.csv -headerless -measureonly\n\n" + NOC
              + "Full documentation can be found at " + docs + "/documentation")
    p = argparse.ArgumentParser(prog="quvenor", description=TITLE + "Quvenorix (tm)  " + cfg["version"] + NOC,
                                epilog=epilog, formatter_class=argparse.RawTextHelpFormatter, add_help=False)
    g = {k: p.add_argument_group(BOLD + t + NOC) for k, t in
         [("required", "Required arguments"), ("optional", "Optional arguments"), ("basic", "Basic options"),
          ("intermediate", "Intermediate options"), ("advanced", "Advanced options")]}
    for k in ("experimental", "quvenor_only", "deprecated"):
        g[k] = p.add_argument_group()
    g["required"].add_argument("input", nargs="+", help="Table as CSV files and/or URLs or Command above")
    g["optional"].add_argument("-h", action="help", help="show this help message and exit")
    g["optional"].add_argument("-version", "--version", action="version", version="quvenor " + cfg["version"],
                               help="show program's version number and exit")
    b = g["basic"]
    b.add_argument("-headerless", action="store_true", help="Headerless CSV input file.")
    b.add_argument("-target", default="", help="Specify target column by name or number. Default: last column of table.")
    b.add_argument("-ignorecolumns", default="", help="Comma-separated list of columns to ignore by name or number.")
    b.add_argument("-rank", dest="attributerank", nargs="?", const=0, default=-1, type=int,
                   help="Select the optimal subset of columns for accuracy on held out data\n"
                        "If optional parameter N is given, select the optimal N columns. Works best for DT.")
    b.add_argument("-measureonly", action="store_true", help="Only output measurements, no predictor is built.")
    b.add_argument("-f", dest="forcemodel", help="Force model type: DT, NN, RF  Default: RF")
    b.add_argument("-nosplit", dest="riskoverfit", action="store_true",
                   help="Use all of the data for training. Default: dataset is split between training and validation.")
    b.add_argument("-split", dest="forcesplit", type=int, default=-1,
                   help="Pass it an integer between 50 and 90 telling our system to use that percent of the data "
                        "for training, and the rest for validation")
    i = g["intermediate"]
    i.add_argument("-nsamples", type=float, default=0,
                   help="Train only on a subset of N random samples of the dataset. Default: entire dataset.")
    i.add_argument("-ignoreclasses", dest="ignorelabels", default="", help="Comma-separated list of classes to ignore.")
    i.add_argument("-usecolumns", dest="importantcolumns", default="",
                   help="Comma-separated list of columns by name or number used to build the predictor.")
    i.add_argument("-o", dest="output", default="a.py", help="Predictor filename. Default: a.py")
    i.add_argument("-v", dest="verbosity", action="count", default=1, help="Verbose output")
    i.add_argument("-q", dest="quiet", action="store_true", help="Quiet operation.")
    i.add_argument("-y", dest="yes", action="store_true", help="Answers yes to all overwrite questions.")
    a = g["advanced"]
    a.add_argument("-e", dest="effort", type=int, default=1,
                   help="Increase compute time to improve accuracy. 1=<EFFORT<100. Default: 1")
    a.add_argument("-biasmeter", action="store_true", help="Measure model bias")
    a.add_argument("-novalidation", action="store_true", help="Do not measure validation scores for created predictor.")
    a.add_argument("-balance", action="store_true", help="Treat classes as if they were balanced (only active for NN).")
    a.add_argument("-O", dest="optimize", default="all", help="Maximize true positives towards a single class.")
    a.add_argument("-nofun", action="store_true", help="Stop compilation if there are warnings.")
    a.add_argument("-modelonly", action="store_true", help="Perform only the measurements needed to build the model.")
    a.add_argument("-json", help=S)
    g["experimental"].add_argument("-l", "--language", default="py", help=S)
    q = g["quvenor_only"]
    q.add_argument("-server", default=cfg["server"], help=S)
    q.add_argument("-port", type=int, default=8080, help=S)
    q.add_argument("-nc", "--nclasses", type=int, default=0, help=S)
    q.add_argument("-stopat", type=float, default=100, help=S)
    q.add_argument("-onnx", action="store_true", help=S)
    q.add_argument("-cleanonly", action="store_true", help=S)
    q.add_argument("-cm", "--classmapping", default="{}", help=S)
    q.add_argument("-nopriming", action="store_true", help=S)
    d = g["deprecated"]
    d.add_argument("--help", action="help", help=S)
    d.add_argument("-Wall", action="store_true", help=S)
    d.add_argument("-pedantic", action="store_true", help=S)
    d.add_argument("-magic", default="", help=S)
    d.add_argument("-riskoverfit", action="store_true", help=S)
    d.add_argument("--verbosity", action="count", default=1, help=S)
    d.add_argument("--yes", dest="yes", action="store_true", help=S)
    d.add_argument("-importantcolumns", default="", help=S)
    d.add_argument("--quiet", dest="quiet", action="store_true", help=S)
    d.add_argument("--runlocalonly", action="store_true", default=cfg["can_local"], help=S)
    d.add_argument("-ignorelabels", default="", help=S)
    d.add_argument("--forcemodel", help=S)
    d.add_argument("--output", default="a.py", help=S)
    d.add_argument("--effort", type=int, default=1, help=S)
    d.add_argument("--optimize", default="all", help=S)
    return p


cfg = json.load(sys.stdin)
results = []
for case in cfg["cases"]:
    os.environ["COLUMNS"] = str(case["columns"])
    parser = build(cfg)
    out, err = io.StringIO(), io.StringIO()
    status, ns = None, None
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            ns = repr(sorted(vars(parser.parse_args(case["words"])).items()))
        except SystemExit as e:
            status = e.code
    results.append({"status": status, "out": out.getvalue(), "err": err.getvalue(), "ns": ns})
print(json.dumps(results))
