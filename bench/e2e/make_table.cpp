// make_table ROWS COLS SEED [CLASSES]: writes a labelled CSV table to standard output for the
// end-to-end benchmark. COLS attribute columns (the last two hold words, the others numbers of mixed
// scales), 2 % of the attribute fields empty, and a label among CLASSES classes (default 3) set by a
// rule on the first columns with 10 % of the rows given a random class. The attributes do not
// depend on CLASSES. The same arguments give the same bytes on every machine: the generator is a
// 64-bit Mersenne twister read through our own conversions.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr const char* COLOURS[] = {"red", "green", "blue", "amber"};
constexpr const char* QUARTERS[] = {"north", "south", "east", "west", "centre"};

class Draws {
public:
    explicit Draws(std::uint64_t seed) : twister_(seed) {}
    double uniform() { return static_cast<double>(twister_() >> 11) * 0x1.0p-53; }
    std::uint64_t below(std::uint64_t n) { return static_cast<std::uint64_t>(uniform() * static_cast<double>(n)); }

private:
    std::mt19937_64 twister_;
};

// Column j's values spread over about 10^(j mod 7 - 3).
double scale(long j) {
    static constexpr double SCALES[] = {0.001, 0.01, 0.1, 1.0, 10.0, 100.0, 1000.0};
    return SCALES[j % 7];
}

// The rule's value from which on a row has at least class k (1 <= k < classes): thresholds 1.5 /
// classes apart, centred on 0.85 (0.6 and 1.1 for three classes).
double threshold(long k, long classes) {
    return 0.85 + (static_cast<double>(k) - static_cast<double>(classes) / 2) * 1.5 / static_cast<double>(classes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_table ROWS COLS SEED [CLASSES]\n");
        return 2;
    }
    const long rows = std::atol(argv[1]);
    const long cols = std::atol(argv[2]);
    const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
    const long classes = argc == 5 ? std::atol(argv[4]) : 3;
    if (rows < 0 || cols < 3 || classes < 2) {
        std::fprintf(stderr, "make_table: ROWS must be at least 0, COLS at least 3 and CLASSES at least 2\n");
        return 2;
    }
    const long numeric = cols - 2;
    Draws draws(seed);

    std::string line;
    for (long j = 0; j < numeric; ++j) line += "a" + std::to_string(j + 1) + ",";
    line += "colour,quarter,label\n";
    std::fputs(line.c_str(), stdout);

    char number[32];
    for (long i = 0; i < rows; ++i) {
        line.clear();
        double rule = 0;
        for (long j = 0; j < numeric; ++j) {
            const double u = draws.uniform();
            if (j < 3) rule += (j == 1 ? -u : u);
            if (draws.uniform() < 0.02) {
                line += ",";
                continue;
            }
            std::snprintf(number, sizeof number, "%.6g,", u * scale(j));
            line += number;
        }
        const std::uint64_t colour = draws.below(4);
        const std::uint64_t quarter = draws.below(5);
        line += draws.uniform() < 0.02 ? "" : COLOURS[colour];
        line += ",";
        line += draws.uniform() < 0.02 ? "" : QUARTERS[quarter];
        if (colour == 0) rule += 0.5;
        long label = 0;
        while (label + 1 < classes && rule >= threshold(label + 1, classes)) ++label;
        if (draws.uniform() < 0.10) label = static_cast<long>(draws.below(static_cast<std::uint64_t>(classes)));
        line += ",class" + std::to_string(label) + "\n";
        std::fputs(line.c_str(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
