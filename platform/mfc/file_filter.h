#pragma once
// The open-file dialog's filter text in its bar-separated form,
// "Description|*.a;*.b|Other|*.c||", and the name-filter form of file dialogs that take
// "Description (*.a *.b)". Pure.
#include <string>
#include <vector>

struct FileFilter {
    std::string description;            // shown to the user as written
    std::vector<std::string> patterns;  // "*.pak", "*.bin"
    bool operator==(const FileFilter&) const = default;
};

// The entries of a filter text, in order. The list ends at the doubled bar, at the end of the
// text, or at an entry without description or patterns. nullptr or "" gives no entries.
std::vector<FileFilter> ParseFilterText(const char* text);

// "Description (*.a *.b)": the patterns in the last parentheses, as name filters expect them,
// even when the description carries parentheses of its own.
std::string ToNameFilter(const FileFilter& filter);
