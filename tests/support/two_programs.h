#pragma once
// The rows of the tables of two programs on one meter: which program comes second to a meter
// that another program is writing (the window, an update, a list), and as whom (the same user
// with or without a runtime folder, another user). Each backend's test runs every row.
#include <sys/types.h>

#include <string>
#include <vector>

namespace two_programs {

constexpr uid_t kNobody = 65534;  // the other user, when the tests run as root

enum class Second { kWindow, kUpdate, kList };
enum class Who { kRuntimeFolder, kNoRuntimeFolder, kOtherUser };
inline constexpr const char* kSecondNames[] = {"window", "update", "list"};

struct Row {
    Second second;
    Who who;
};

inline std::string NameOf(const Row& row) {
    const char* who[] = {"with_runtime_folder", "without_runtime_folder", "another_user"};
    return std::string(kSecondNames[static_cast<int>(row.second)]) + "_" +
           who[static_cast<int>(row.who)];
}

inline std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Second second : {Second::kWindow, Second::kUpdate, Second::kList})
        for (Who who : {Who::kRuntimeFolder, Who::kNoRuntimeFolder, Who::kOtherUser})
            rows.push_back({second, who});
    return rows;
}

}  // namespace two_programs
