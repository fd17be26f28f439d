// Runs one cleaning routine in a process of its own, for tests before the driver exists.
//
//   cleaning_probe clean IN OUT [-target T] [-headerless] [-ignorecolumns L] [-ignorelabels L]
//   cleaning_probe subsample IN OUT N [-headerless]
//   cleaning_probe concatcsv TARGET FILE... [-headerless]
//   cleaning_probe preprocess IN OUT [options as clean]   prints [header, unique_classes]
//
// A list L is split at every comma, empty pieces kept; the empty text is the empty list.
// A failure prints "<Kind>: <text>" (or "<Kind>") on standard error and ends with the driver's
// status: 53 out of memory, 54 a value failure, 50 anything else; 2 for a bad command line.
#include <cstdint>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "backend/cleaning/cleaner.hpp"
#include "backend/cleaning/concatcsv.hpp"
#include "backend/cleaning/preprocess.hpp"
#include "backend/cleaning/subsample.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

namespace {

using namespace quvenor;

struct UsageError {
    std::string text;
};

struct Arguments {
    std::vector<std::string> positional;
    std::string target;
    bool headerless = false;
    std::vector<std::string> ignorecolumns;
    std::vector<std::string> ignorelabels;
};

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

Arguments parse(int argc, char** argv) {
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{word + " needs a value"};
            return argv[++i];
        };
        if (word == "-headerless") args.headerless = true;
        else if (word == "-target") args.target = value();
        else if (word == "-ignorecolumns") args.ignorecolumns = split_list(value());
        else if (word == "-ignorelabels") args.ignorelabels = split_list(value());
        else args.positional.push_back(word);
    }
    return args;
}

core::Value texts(const std::vector<std::string>& items) {
    core::List list(items.begin(), items.end());
    return core::Value(std::move(list));
}

void expect_positional(const Arguments& args, std::size_t count, const char* usage) {
    if (args.positional.size() != count) throw UsageError{std::string("usage: cleaning_probe ") + usage};
}

int run(const std::string& command, const Arguments& args) {
    const auto& p = args.positional;
    if (command == "clean") {
        expect_positional(args, 2, "clean IN OUT [options]");
        auto result = cleaning::clean(p[0], p[1], args.target, args.headerless, args.ignorecolumns,
                                      args.ignorelabels);
        std::cout << core::json::dumps(cleaning::as_value(result)) << '\n';
    } else if (command == "subsample") {
        expect_positional(args, 3, "subsample IN OUT N [-headerless]");
        std::int64_t n = core::py::parse_int(p[2]);
        if (n < 0) throw UsageError{"N must not be negative"};
        bool sampled = cleaning::subsample(p[0], p[1], static_cast<std::uint64_t>(n), args.headerless);
        std::cout << (sampled ? "True" : "False") << '\n';
    } else if (command == "concatcsv") {
        if (p.empty()) throw UsageError{"usage: cleaning_probe concatcsv TARGET FILE... [-headerless]"};
        cleaning::concatcsv(p[0], std::vector<std::string>(p.begin() + 1, p.end()), args.headerless);
    } else if (command == "preprocess") {
        expect_positional(args, 2, "preprocess IN OUT [options]");
        auto r = cleaning::preprocess(p[0], p[1], args.target, args.headerless, args.ignorecolumns,
                                      args.ignorelabels);
        core::Value doc = core::Value::list({texts(r.header), texts(r.unique_classes)});
        std::cout << core::json::dumps(doc) << '\n';
    } else {
        throw UsageError{"unknown command: " + command};
    }
    return 0;
}

int fail(const std::string& kind, const std::string& text, int status) {
    std::cerr << kind << (text.empty() ? "" : ": " + text) << std::endl;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: cleaning_probe clean|subsample|concatcsv|preprocess ..." << std::endl;
        return 2;
    }
    try {
        return run(argv[1], parse(argc, argv));
    } catch (const UsageError& e) {
        std::cerr << e.text << std::endl;
        return 2;
    } catch (const std::bad_alloc&) {
        return fail("MemoryError", "", 53);
    } catch (const core::MemoryError& e) {
        return fail(e.kind(), e.what(), 53);
    } catch (const core::ValueError& e) {
        return fail(e.kind(), e.what(), 54);
    } catch (const std::exception& e) {
        auto info = core::describe(e);
        return fail(info.kind, info.message, 50);
    }
}
