/*
 * Parses bar-separated filter text into descriptions and pattern lists, and formats one entry as a
 * name filter.
 */
#include "platform/mfc/file_filter.h"

#include <string_view>

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string_view Trim(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    // All-space or empty text trims to an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<FileFilter> ParseFilterText(const char* text) {
    std::vector<FileFilter> filters;
    if (!text) return filters;
    std::vector<std::string_view> fields = Split(text, '|');
    // Fields pair up as description and patterns: "Text|*.a;*.b||" gives one entry, and the empty
    // field after the doubled bar stops the loop.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].empty()) break;
        FileFilter filter{std::string(fields[i]), {}};
        for (std::string_view pattern : Split(fields[i + 1], ';'))
            if (!Trim(pattern).empty()) filter.patterns.emplace_back(Trim(pattern));
        if (filter.patterns.empty()) break;
        filters.push_back(std::move(filter));
    }
    return filters;
}

std::string ToNameFilter(const FileFilter& filter) {
    std::string text = filter.description + " (";
    for (size_t i = 0; i < filter.patterns.size(); ++i) text += (i ? " " : "") + filter.patterns[i];
    return text + ")";
}
