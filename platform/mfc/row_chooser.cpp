/*
 * Gathers a title, prompt, columns and rows into a RowChoiceRequest, hands it to the current
 * dialog platform's ChooseRow, and accepts the answer only when it names an existing row.
 */
#include "platform/mfc/row_chooser.h"

CRowChooser::CRowChooser(const char* title, const char* prompt, std::vector<std::string> columns) {
    request_.title = title ? title : "";
    request_.prompt = prompt ? prompt : "";
    request_.columns = std::move(columns);
}

void CRowChooser::AddRow(std::vector<std::string> cells) {
    // Each row is padded with empty cells, or cut, to the number of columns.
    cells.resize(request_.columns.size());
    request_.rows.push_back(std::move(cells));
}

INT_PTR CRowChooser::DoModal() {
    chosen_ = -1;
    // With no rows, nothing is shown and the answer is IDCANCEL.
    if (request_.rows.empty()) return IDCANCEL;
    int row = -1;
    int result = CurrentDialogPlatform().ChooseRow(request_, &row);
    // A row out of range counts as a cancel, so chosen_ stays -1.
    if (result != IDOK || row < 0 || row >= static_cast<int>(request_.rows.size())) return IDCANCEL;
    chosen_ = row;
    return IDOK;
}
