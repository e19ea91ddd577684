#pragma once
// CRowChooser: a small dialog without owner window in which the user picks one row of a
// table, or cancels. DoModal() answers IDOK with GetChosenRow() set, or IDCANCEL.
#include <string>
#include <vector>

#include "platform/mfc/dialog_host.h"

class CRowChooser {
  public:
    CRowChooser(const char* title, const char* prompt, std::vector<std::string> columns);

    void AddRow(std::vector<std::string> cells);
    INT_PTR DoModal();
    // The row chosen, counted from 0 in the order they were added; -1 before an IDOK.
    int GetChosenRow() const { return chosen_; }
    const RowChoiceRequest& Request() const { return request_; }

  private:
    RowChoiceRequest request_;
    int chosen_ = -1;
};
