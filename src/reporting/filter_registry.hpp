// The filter registry: the 35 report filters in registration order, each under the name of its
// function, with its parameter names and defaults. Templates pass the value before the bar as
// the first argument; the arguments bind as Python binds a call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "templating/environment.hpp"
#include "templating/object.hpp"

namespace quvenor::reporting {

struct FilterParameter {
    std::string name;
    std::optional<templating::Object> default_value;  // none: the argument is required
};

struct FilterEntry {
    std::string name;
    std::vector<FilterParameter> parameters;
    // Runs the filter on one bound argument per parameter.
    templating::Object (*function)(const templating::ObjectList& bound);
};

const std::vector<FilterEntry>& filters();

// Binds positional, then keyword arguments to the parameters and calls the filter. Unknown or
// repeated keywords, too many positional arguments and missing ones are a TypeError in Python's
// words ("percent() takes from 1 to 3 positional arguments but 4 were given").
templating::Object call_filter(const FilterEntry& filter, const templating::ObjectList& positional,
                               const templating::Kwargs& keywords);

// The registry as entries of a template environment's filter table.
templating::Filter as_template_filter(const FilterEntry& filter);

}  // namespace quvenor::reporting
