#pragma once
// The start of a windowed program: sets up the window system, runs the application object
// (AfxGetApp(), see win_app.h) and returns the process's exit code. The program's main()
// registers what it needs first (resources, meter backends) and then returns this.
int AfxWinMain(int argc, char** argv);
