#include "cli/json_line.h"

#include <cstdio>

std::string JsonQuoted(std::string_view text) {
    std::string quoted = "\"";
    for (char ch : text) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    quoted += escaped;
                } else {
                    quoted += ch;
                }
        }
    }
    return quoted + "\"";
}

void JsonLine::Key(std::string_view key) {
    // text_ is just "{" until the first field is added, so a size of 1 means no comma is needed
    // yet.
    if (text_.size() > 1) text_ += ",";
    text_ += JsonQuoted(key);
    text_ += ":";
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view value) {
    Key(key);
    text_ += JsonQuoted(value);
    return *this;
}

JsonLine& JsonLine::Number(std::string_view key, int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Flag(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Objects(std::string_view key, const std::vector<JsonLine>& objects) {
    Key(key);
    text_ += "[";
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i > 0) text_ += ",";
        // Each element's text_ has no closing brace until Line, so it is added here. An empty
        // vector gives [].
        text_ += objects[i].text_ + "}";
    }
    text_ += "]";
    return *this;
}

std::string JsonLine::Line() const {
    return text_ + "}\n";
}
