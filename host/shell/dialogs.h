// Native message boxes and file dialogs, callable from any thread.
#pragma once

#include "services.h"

namespace tamblet::shell {

// Shows a box without a parent window and waits; the pressed button's index, or -1.
int message_box(const MessageBoxRequest& req);

// Shows the platform's single-file open or save dialog and waits for the choice.
FileDialogResult file_dialog(const FileDialogRequest& req);

}  // namespace tamblet::shell
