// Rates of one class's confusion counts. Each reads its keys by plain subscript in its row's
// order, adds its denominator in the written order, and divides only when the denominator is
// greater than the integer 0 (a NaN denominator is not).
#include "reporting/filters.hpp"
#include "reporting/python_values.hpp"
#include "templating/operators.hpp"

namespace quvenor::reporting {

using templating::BinaryOp;
using templating::binary;

namespace {

// The counts stay Objects, so sums and quotients follow the template operators rather than C++
// arithmetic.
Object count(const Object& stats, const char* key) { return subscript(stats, Object::text(key)); }

Object add(const Object& a, const Object& b) { return binary(BinaryOp::Add, a, b); }

// The comparison guards the division: TP 8 and FN 2 give 8 / 10 = 0.8 for TPR, while two zero
// counts give 0.0 without dividing.
double rate(const Object& numerator, const Object& denominator) {
    if (templating::compare(templating::CompareOp::Gt, denominator, Object::integer(0)))
        return binary(BinaryOp::Div, numerator, denominator).float_value();
    return 0.0;
}

}  // namespace

double TPR(const Object& stats) {
    const Object tp = count(stats, "TP"), fn = count(stats, "FN");
    return rate(tp, add(tp, fn));
}

double PPV(const Object& stats) {
    const Object tp = count(stats, "TP"), fp = count(stats, "FP");
    return rate(tp, add(tp, fp));
}

double NPV(const Object& stats) {
    const Object tn = count(stats, "TN"), fn = count(stats, "FN");
    return rate(tn, add(tn, fn));
}

double FPR(const Object& stats) {
    const Object fp = count(stats, "FP"), tn = count(stats, "TN");
    return rate(fp, add(fp, tn));
}

// Shares its denominator with TPR, so the two add up to 1, apart from rounding, whenever it is
// positive.
double FNR(const Object& stats) {
    const Object tp = count(stats, "TP"), fn = count(stats, "FN");
    return rate(fn, add(tp, fn));
}

double FDR(const Object& stats) {
    const Object tp = count(stats, "TP"), fp = count(stats, "FP");
    return rate(fp, add(tp, fp));
}

// Complement of NPV over the same sum: FN 1 and TN 9 give 0.1 here and 0.9 there.
double FOR(const Object& stats) {
    const Object fn = count(stats, "FN"), tn = count(stats, "TN");
    return rate(fn, add(fn, tn));
}

// True negatives play no part: TP 6, FN 2 and FP 2 give 6 / 10 = 0.6.
double TS(const Object& stats) {
    const Object fn = count(stats, "FN"), tp = count(stats, "TP"), fp = count(stats, "FP");
    return rate(tp, add(add(fn, tp), fp));
}

// Both kinds of error count half: TP 8, FP 2 and FN 4 give 8 / (8 + 3), about 0.73. This equals
// 2TP / (2TP + FP + FN).
double F1(const Object& stats) {
    const Object tp = count(stats, "TP"), fp = count(stats, "FP"), fn = count(stats, "FN");
    return rate(tp, add(tp, binary(BinaryOp::Mul, Object::number(0.5), add(fp, fn))));
}

// Correct results over all four counts: TP 40, TN 50, FP 4 and FN 6 give 90 / 100 = 0.9.
double ACC(const Object& stats) {
    const Object tp = count(stats, "TP"), tn = count(stats, "TN"), fp = count(stats, "FP"),
                 fn = count(stats, "FN");
    return rate(add(tp, tn), add(add(add(tp, tn), fp), fn));
}

// Complement of FPR over the same sum: TN 9 and FP 1 give 0.9 here and 0.1 there.
double TNR(const Object& stats) {
    const Object tn = count(stats, "TN"), fp = count(stats, "FP");
    return rate(tn, add(tn, fp));
}

}  // namespace quvenor::reporting
