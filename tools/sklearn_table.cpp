// sklearn-table NAME OUT: turns one of the data-set tables that Debian's python3-sklearn ships
// (first line "rows,cols,class name,...", then rows of attributes and a class number) into a table
// with the header x1,...,xn,label and the class names as labels. NAME is the data set's file name
// without ".csv" in the package's data folder (a build setting), or a path to such a file.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace {

using namespace quvenor;

std::string source_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return std::string(QUVENOR_SKLEARN_DATA) + "/" + name + ".csv";
}

void convert(const std::string& in, const std::string& out) {
    core::csv::Reader reader = core::csv::Reader::open(in);
    std::vector<std::string> row;
    if (!reader.next(row) || row.size() < 3) throw core::ValueError(in + ": no 'rows,cols,class names' line");
    const std::vector<std::string> classes(row.begin() + 2, row.end());
    const long cols = std::stol(row[1]);

    std::string text;
    std::vector<std::string> header;
    for (long i = 1; i <= cols; ++i) header.push_back("x" + std::to_string(i));
    header.push_back("label");
    core::csv::append_row(text, header);
    long line = 1;
    while (reader.next(row)) {
        ++line;
        if (row.empty()) continue;
        if (static_cast<long>(row.size()) != cols + 1)
            throw core::ValueError(in + ": line " + std::to_string(line) + " has " + std::to_string(row.size()) +
                                   " fields, expected " + std::to_string(cols + 1));
        const std::size_t k = std::stoul(row.back());
        if (k >= classes.size())
            throw core::ValueError(in + ": line " + std::to_string(line) + " names class " + row.back());
        row.back() = classes[k];
        core::csv::append_row(text, row);
    }
    core::files::AtomicWriter writer(out);
    writer.write(text);
    writer.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sklearn-table NAME OUT\n");
        return 2;
    }
    try {
        convert(source_path(argv[1]), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sklearn-table: %s\n", e.what());
        return 1;
    }
    return 0;
}
