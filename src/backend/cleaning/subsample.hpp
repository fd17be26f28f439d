// A reproducible uniform sample of the data rows of a CSV file.
#pragma once

#include <cstdint>
#include <string>

namespace quvenor::cleaning {

// Writes the header row (unless `headerless`) and a reservoir sample of at most `n` data rows of
// `inputfile` to `outputfile`, in Python csv's default writer form (minimal quoting, "\r\n").
// Blank rows (no fields, or only empty ones) are neither counted nor written. The generator is
// seeded with 0 at every call and draws once over [0, t] for each data row t >= n, so numpy's
// RandomState(0).randint(0, t + 1) reproduces the sample; with at most `n` data rows the output
// holds all of them in input order. Returns whether the input held more than `n` data rows. A
// header expected from an input of no line is a ValueError "Empty file." and writes nothing; a
// quoted field that the end of the file closes is the csv::Error "line 3 opens a quoted field
// that never closes" and writes nothing.
bool subsample(const std::string& inputfile, const std::string& outputfile, std::uint64_t n,
               bool headerless = false);

}  // namespace quvenor::cleaning
