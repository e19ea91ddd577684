#pragma once
// The command line of the package tool:
//
//   tessal-pack build OUT.pak --image FIELDS [--image FIELDS ...]
//   tessal-pack inspect FILE.pak
//   tessal-pack --help
//
// FIELDS is key=value pairs separated by commas: mode (target 0..3), vid, pid, version,
// firmware (a file of raw firmware bytes) and, optionally, text (the directory entry's text).
// "build" writes the package only when "inspect" would find nothing that makes the updater
// refuse it. Exit status: 0 done, 1 the package is (or would be) refused, 2 usage or file error.
#include <ostream>
#include <string>
#include <vector>

#include "tools/package_builder.h"

struct ImageOption {
    ImageRecipe recipe;
    std::string firmwarePath;
    std::string text;
};

// One --image FIELDS; false with `error` for a missing, unknown, repeated or too long field.
bool ParseImageOption(const std::string& recipe, ImageOption* option, std::string* error);

int RunPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kPackToolUsage;
