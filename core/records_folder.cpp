#include "core/records_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/identity.h"
#include "platform/state_file.h"

namespace {

constexpr const char* kFolderName = "tessal-update";
constexpr const char* kSuffix = ".log";

// "2026-12-12T20-15-03_": the part of a record's name that its start time makes.
constexpr size_t kTimeLength = 20;

std::string TimeOfName(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d_", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

bool IsRecordName(const std::string& name) {
    static const char kShape[] = "dddd-dd-ddTdd-dd-dd_";
    if (name.size() <= kTimeLength + 4 || name.compare(name.size() - 4, 4, kSuffix) != 0)
        return false;
    for (size_t i = 0; i < kTimeLength; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

// Records that start in the same second for the same meter are told apart by a number:
// "<time>_<serial>.log" is the first, then "<time>_<serial>-2.log", "-3" and so on. This is the
// number in a record's name, 1 when it has none. A serial that itself ends in "-<number>" reads
// as numbered too; that only changes the order among the records of one second.
uint64_t NumberOfName(const std::string& name) {
    size_t end = name.size() - std::strlen(kSuffix);
    size_t start = end;
    while (start > kTimeLength && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    if (start == end || end - start > 18 || name[start] == '0' || name[start - 1] != '-') return 1;
    return std::stoull(name.substr(start, end - start));
}

// Oldest first: by start time, then by number. The names alone do not sort that way: "-10"
// comes before "-2" and both before the name without a number.
void SortByAge(std::vector<std::string>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const std::string& a, const std::string& b) {
                         int time = a.compare(0, kTimeLength, b, 0, kTimeLength);
                         if (time != 0) return time < 0;
                         return NumberOfName(a) < NumberOfName(b);
                     });
}

// The meter's serial number, kept to characters any file system takes.
std::string SerialForName(const CString& resourceName) {
    std::string serial(SerialOf(resourceName).View());
    for (char& ch : serial) {
        bool plain = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= 'a' && ch <= 'z') || ch == '-' || ch == '.';
        if (!plain) ch = '_';
    }
    return serial.empty() ? "no-serial" : serial;
}

// The records folder as the record may use it: the user's own, or none. A folder that someone
// else owns or may write in could be theirs to point anywhere, and the pruning would delete
// files in it; the record is then left out rather than written there.
std::unique_ptr<HeldFolder> OpenRecordsFolder(const std::string& path, std::string* error) {
    std::unique_ptr<HeldFolder> folder = HeldFolder::Open(path, error);
    if (!folder) return nullptr;
    if (folder->Owner() != EffectiveUser()) {
        *error = "the folder " + path + " belongs to another user";
        return nullptr;
    }
    if ((folder->Permissions() & 022) != 0) {
        *error = "the folder " + path + " is writable by other users";
        return nullptr;
    }
    return folder;
}

// Only the newest kRecordsKept records stay; the session's own is never one to go.
void PruneRecords(const HeldFolder& folder, const std::string& own) {
    std::vector<std::string> records;
    for (const std::string& name : folder.Files())
        if (IsRecordName(name)) records.push_back(name);
    SortByAge(records);
    for (size_t i = 0; i + kRecordsKept < records.size(); ++i)
        if (records[i] != own) folder.RemoveFile(records[i]);
}

}  // namespace

std::string UpdateRecordFolder() {
    return StateFolder(kFolderName);
}

std::string UpdateRecordFolderShown() {
    return WithHomeAsTilde(UpdateRecordFolder());
}

std::unique_ptr<StateFile> CreateRecordFile(const std::string& path, const LocalTime& start,
                                            const CString& resourceName, std::string* error) {
    const std::string stem = TimeOfName(start) + SerialForName(resourceName);
    auto nameWith = [&](uint64_t number) {
        return stem + (number == 1 ? "" : "-" + std::to_string(number)) + kSuffix;
    };
    std::unique_ptr<HeldFolder> folder = OpenRecordsFolder(path, error);
    if (!folder) return nullptr;
    // The next number after the highest one of this second and meter, rather than the first
    // free one: pruning frees the oldest names, and a new record under one of them would count
    // as the oldest and be the next to go. Another copy of the tool may take the same number
    // meanwhile; then the one after it is tried, for as long as names are taken.
    uint64_t number = 1;
    for (const std::string& name : folder->Files())
        if (IsRecordName(name) && nameWith(NumberOfName(name)) == name)
            number = std::max(number, NumberOfName(name) + 1);
    std::unique_ptr<StateFile> file;
    for (bool taken = true; !file && taken; ++number)
        file = StateFile::Create(*folder, nameWith(number), error, &taken);
    if (file) PruneRecords(*folder, file->Path().substr(path.size() + 1));
    return file;
}
