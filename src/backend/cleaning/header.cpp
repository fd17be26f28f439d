#include "backend/cleaning/header.hpp"

#include <algorithm>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::cleaning {

std::int64_t index_of(const std::vector<std::string>& names, std::string_view name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) throw core::ValueError(core::py::repr_str(name) + " is not in list");
    return it - names.begin();
}

HeaderAndTarget get_header_and_target_column(const std::string& filename, std::string_view target,
                                             bool headerless) {
    HeaderAndTarget result;
    auto reader = core::csv::Reader::open(filename);
    if (!reader.next(result.header)) throw core::StopIteration("");
    // Without a header the names are 0 to n-1, n the first row's field count; a header ends at
    // its last name or the last column its first row of data fills.
    if (!headerless) core::csv::drop_unnamed_end(result.header, reader);
    if (headerless) {
        std::size_t n = result.header.size();
        result.header.clear();
        for (std::size_t i = 0; i < n; ++i) result.header.push_back(std::to_string(i));
    }
    // The target: the last column when none is named, else the first column of that name.
    result.target_column = target.empty() ? static_cast<std::int64_t>(result.header.size()) - 1
                                          : index_of(result.header, target);
    return result;
}

}  // namespace quvenor::cleaning
