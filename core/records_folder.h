#pragma once
// The folder of the update records and the files in it. One file per session, named by the
// session's start time and the meter's serial ("2026-12-12T20-15-03_TS000001.log"; further
// sessions of that meter in the same second get "-2", "-3" ... before ".log", with no end to
// the numbers); only the newest kRecordsKept files stay.
//
// The folder must be the user's own: not a symbolic link, owned by the user the tool runs as,
// writable by nobody else. Otherwise no file is made and nothing in the folder is pruned, so
// that a folder someone else controls never receives a record of a root run nor loses files to
// its pruning. Every file made or pruned is reached through the folder as it was opened and
// checked.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/cstring.h"
#include "platform/wall_time.h"

class StateFile;

// $XDG_STATE_HOME/tessal-update, or ~/.local/state/tessal-update.
std::string UpdateRecordFolder();
// The same as a person reads it: the home folder written as "~".
std::string UpdateRecordFolderShown();

inline constexpr size_t kRecordsKept = 100;

// Makes the file of a new record in `folder`, named by `start` and the serial in
// `resourceName`, and prunes the oldest records past kRecordsKept (never the new one).
// nullptr, with why in `error`, when the folder is not the user's own or no file can be made.
std::unique_ptr<StateFile> CreateRecordFile(const std::string& folder, const LocalTime& start,
                                            const CString& resourceName, std::string* error);
