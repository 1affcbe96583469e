// Start-up: the window shell, the native menu and the command table.
#pragma once

namespace tamblet {

// Builds the application, runs its event loop and returns the process exit status.
int run(int argc, char** argv);

}  // namespace tamblet
