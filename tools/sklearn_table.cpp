// sklearn-table NAME OUT: writes one of the data-set tables that Debian's python3-sklearn ships (in
// its data folder, a build setting) as a CSV table for quvenor. iris, breast_cancer and wine come
// as "rows,cols,class name,..." followed by rows of attributes and a class number; they become
// tables with the header x1,...,xn,label and the class names as labels. digits is the package's
// headerless digits.csv.gz unpacked as it is: 64 attributes and the digit, for -headerless.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace {

using namespace quvenor;

const char* const kUsage = "usage: sklearn-table {iris,breast_cancer,wine,digits} OUT\n";

std::string data_file(const std::string& file) { return std::string(QUVENOR_SKLEARN_DATA) + "/" + file; }

// A table of the package's described form, labelled with its class names.
std::string labelled_table(const std::string& in) {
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
    return text;
}

// The unpacked bytes of a gzip file.
std::string unpacked(const std::string& in) {
    gzFile file = gzopen(in.c_str(), "rb");
    if (file == nullptr) core::OSError::raise(errno ? errno : ENOMEM, in);
    std::string text;
    char buffer[1 << 16];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    int code = Z_OK;
    const std::string reason = n < 0 ? gzerror(file, &code) : "";
    gzclose(file);
    if (n < 0) throw core::ValueError(in + ": " + reason);
    return text;
}

// The table NAME stands for; false for a name that stands for none.
bool make_table(std::string_view name, std::string& text) {
    if (name == "iris" || name == "breast_cancer") text = labelled_table(data_file(std::string(name) + ".csv"));
    else if (name == "wine") text = labelled_table(data_file("wine_data.csv"));
    else if (name == "digits") text = unpacked(data_file("digits.csv.gz"));
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        std::string text;
        if (!make_table(argv[1], text)) {
            std::fprintf(stderr, "%ssklearn-table: no table named '%s'\n", kUsage, argv[1]);
            return 2;
        }
        core::files::write_file_atomic(argv[2], text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sklearn-table: %s\n", e.what());
        return 1;
    }
    return 0;
}
