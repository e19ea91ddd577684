#pragma once
// The update records the sessions of a test left (the fixtures point XDG_STATE_HOME at a
// folder of the test's own), and texts as a record line holds them.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/update_record.h"
#include "platform/state_file.h"

// Each record as its whole text, oldest first.
inline std::vector<std::string> UpdateRecords() {
    std::vector<std::string> texts;
    for (const std::string& name : FilesIn(UpdateRecordFolder())) {
        std::ifstream in(UpdateRecordFolder() + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        texts.push_back(text.str());
    }
    return texts;
}

// A text as a record line holds it: line feeds written as \n.
inline std::string AsInRecord(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return out;
}
