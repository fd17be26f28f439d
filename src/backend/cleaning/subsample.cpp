#include "backend/cleaning/subsample.hpp"

#include <vector>

#include "backend/cleaning/row.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/rng.hpp"

namespace quvenor::cleaning {

bool subsample(const std::string& inputfile, const std::string& outputfile, std::uint64_t n,
               bool headerless) {
    // Seeded at every call, so that the sample follows from the input and n alone.
    core::rng::RandomState generator(0);
    auto reader = core::csv::Reader::open(inputfile);
    std::vector<std::string> header;
    if (!headerless && !reader.next(header)) throw core::ValueError("Empty file.");

    // The first n rows kept; after them row t replaces slot m, m drawn from 0 to t, when m < n.
    std::vector<std::vector<std::string>> reservoir;
    std::vector<std::string> row;
    std::uint64_t t = 0;
    while (reader.next(row)) {
        if (is_blank_row(row)) continue;
        if (t < n) {
            reservoir.push_back(std::move(row));
        } else if (std::uint64_t m = generator.random_interval(t); m < n) {
            reservoir[m].swap(row);
        }
        ++t;
    }
    reader.check_quotes_closed();

    // The header, then the sample in slot order; the output is written whatever the row count.
    core::files::AtomicWriter output(outputfile);
    std::string text;
    auto write_row = [&](const std::vector<std::string>& fields) {
        text.clear();
        core::csv::append_row(text, fields);
        output.write(text);
    };
    if (!headerless) write_row(header);
    for (const auto& sampled : reservoir) write_row(sampled);
    output.commit();
    return t > n;
}

}  // namespace quvenor::cleaning
