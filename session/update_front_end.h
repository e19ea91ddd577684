#pragma once
// What the update flow (update_flow.h) needs from whoever shows it to a person: the window,
// the command line. The flow decides everything (which checks, in which order, which texts);
// a front end only shows and asks.
//
// Contract of an UpdateFrontEnd (every call comes from the thread that runs the flow):
//  - ChoosePackage(): the path of the package to update from, or nullopt when the person chose
//    none; the flow then ends as declined without another call.
//  - ShowStatus(): replaces the whole status text with `status`. The status grows by appending
//    while the update runs; it may hold NUL bytes (the meter's own reply is part of it).
//  - Refuse(): shows `text` under `caption` (nullptr: the application's own name) and returns
//    once the person has seen it. Nothing has been written to the meter when this comes.
//  - Confirm(): puts `question` to the person; true to go on. False ends the flow untouched.
//  - RunMeterWork(): runs `work`, every write to the meter, and returns when it has; the
//    front end shows the progress meanwhile (it may listen to the flash protocol,
//    link/flash_progress.h, for exactly that time). The flow holds the write guard around it.
//  - Stage(): inside `work`, the step that starts now; the flash protocol's figures that follow
//    belong to it.
#include <functional>
#include <optional>

#include "platform/cstring.h"
#include "session/update_outcome.h"

class UpdateFrontEnd {
  public:
    virtual std::optional<CString> ChoosePackage() = 0;
    virtual void ShowStatus(const CString& status) = 0;
    virtual void Refuse(const char* text, const char* caption) = 0;
    virtual bool Confirm(const CString& question) = 0;
    virtual void RunMeterWork(const std::function<void()>& work) = 0;
    virtual void Stage(UpdateStage stage) = 0;

  protected:
    ~UpdateFrontEnd() = default;
};
