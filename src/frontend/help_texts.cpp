/*
 * Composes the fixed texts of the help screen by wrapping pieces in terminal escape sequences,
 * with the reset NOC after each styled piece so that its style does not run on into the text that
 * follows.
 */
#include "frontend/help_texts.hpp"

namespace quvenor::frontend::help_texts {

namespace {

// These strings are built during static initialization, so another file's static initializers must
// not call the functions below.
const std::string BOLD = "\x1b[01;1m";
const std::string TITLE = "\x1b[01;30m";
const std::string BLU = "\x1b[01;34m";
const std::string NOC = "\x1b[0m";

}  // namespace

std::string bold(const std::string& title) { return BOLD + title + NOC; }

std::string prolog(const std::string& version) { return TITLE + "Quvenorix (tm)  " + version + NOC; }

std::string epilog() {
    const std::string samples = QUVENOR_SAMPLES_SITE;
    const std::string docs = QUVENOR_DOCS_SITE;
    // Captions stand in the default style and commands in blue; the NOC after a command must come
    // before the next caption, or that caption would be blue too.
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

}  // namespace quvenor::frontend::help_texts
