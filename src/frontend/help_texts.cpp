#include "frontend/help_texts.hpp"

#include "core/args.hpp"

namespace quvenor::frontend::help_texts {

std::string bold(const std::string& title) { return BOLD + title + NOC; }

namespace {

std::string epilog() {
    const std::string samples = QUVENOR_SAMPLES_SITE;
    const std::string docs = QUVENOR_DOCS_SITE;
    return BOLD + "Examples:\n" + NOC +
           "Measure and build a random forest predictor for titanic\n" + BLU +
           "\tquvenor " + samples + "/data/public/titanic_train.csv \n\n" + NOC +
           "Build a better predictor by ignoring columns:\n" + BLU +
           "\tquvenor titanic_train.csv -ignorecolumns \"PassengerId,Name\" -target Survived \n\n" + NOC +
           "Automatically select the important columns by using ranking:\n" + BLU +
           "\tquvenor titanic_train.csv -rank -target Survived \n\n" + NOC +
           "Build a neural network model with effort of 5:\n" + BLU +
           "\tquvenor titanic_train.csv -f NN -e 5 -target Survived\n\n" + NOC +
           "Measure headerless dataset:\n" + BLU +
           "\tquvenor " + samples + "/data/public/bank.csv -headerless -measureonly\n\n" + NOC +
           "Full documentation can be found at " + docs + "/documentation";
}

}  // namespace

std::map<std::string, std::string> desc(const std::string& version) {
    const std::string& hidden = core::args::SUPPRESS;
    return {
        {"prolog", TITLE + "Quvenorix (tm)  " + version + NOC},
        {"epilog", epilog()},
        {"input", "Table as CSV files and/or URLs or Command above"},
        {"h", "show this help message and exit"},
        {"version", "show program's version number and exit"},
        {"headerless", "Headerless CSV input file."},
        {"target", "Specify target column by name or number. Default: last column of table."},
        {"ignorecolumns", "Comma-separated list of columns to ignore by name or number."},
        {"rank", "Select the optimal subset of columns for accuracy on held out data\n"
                 "If optional parameter N is given, select the optimal N columns. Works best for DT."},
        {"measureonly", "Only output measurements, no predictor is built."},
        {"f", "Force model type: DT, NN, RF  Default: RF"},
        {"nosplit", "Use all of the data for training. Default: dataset is split between training and validation."},
        {"split", "Pass it an integer between 50 and 90 telling our system to use that percent of the data for "
                  "training, and the rest for validation"},
        {"nsamples", "Train only on a subset of N random samples of the dataset. Default: entire dataset."},
        {"ignoreclasses", "Comma-separated list of classes to ignore."},
        {"usecolumns", "Comma-separated list of columns by name or number used to build the predictor."},
        {"o", "Predictor filename. Default: a.py"},
        {"v", "Verbose output"},
        {"q", "Quiet operation."},
        {"y", "Answers yes to all overwrite questions."},
        {"e", "Increase compute time to improve accuracy. 1=<EFFORT<100. Default: 1"},
        {"biasmeter", "Measure model bias"},
        {"novalidation", "Do not measure validation scores for created predictor."},
        {"balance", "Treat classes as if they were balanced (only active for NN)."},
        {"O", "Maximize true positives towards a single class."},
        {"nofun", "Stop compilation if there are warnings."},
        {"modelonly", "Perform only the measurements needed to build the model."},
        {"json", hidden},
        {"language", hidden},
        {"language-exe", hidden},
        {"server", hidden},
        {"port", hidden},
        {"nc", hidden},
        {"stopat", hidden},
        {"onnx", hidden},
        {"cleanonly", hidden},
        {"cm", hidden},
        {"deprecated_opt", hidden},
    };
}

}  // namespace quvenor::frontend::help_texts
