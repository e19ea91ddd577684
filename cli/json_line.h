#pragma once
// One JSON object on one line, built field by field, for scripts that read the tool's output.
// Texts are taken as bytes: ASCII passes, quotes, backslashes and control characters are
// escaped, and DEL and every byte from 0x80 up are written as \u00XX, so a line always parses,
// whatever a meter put into its reply.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonLine {
  public:
    JsonLine& Text(std::string_view key, std::string_view value);
    JsonLine& Number(std::string_view key, int64_t value);
    JsonLine& Flag(std::string_view key, bool value);
    // An array of objects, each as its own JsonLine holds it.
    JsonLine& Objects(std::string_view key, const std::vector<JsonLine>& objects);
    // The object with its closing brace and a line feed.
    std::string Line() const;

  private:
    void Key(std::string_view key);
    std::string text_ = "{";
};

std::string JsonQuoted(std::string_view text);
