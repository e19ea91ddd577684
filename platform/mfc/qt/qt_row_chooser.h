#pragma once
// The row chooser of the window layer as a Qt dialog without owner window: the prompt, a table
// with one line per row (the first one selected), OK and Cancel.
#include "platform/mfc/dialog_host.h"

int ShowRowChooser(const RowChoiceRequest& request, int* row);
