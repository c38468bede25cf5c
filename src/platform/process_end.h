#pragma once

// How the app's process ends once main has torn down everything of its own.
namespace Platform {

// Called by main with the exit code, after its objects are gone (the history
// written, the window closed). On Windows the process ends here with that
// code, without the libraries' own teardown: under wine the C++ runtime's
// DLL detach waits forever on threads that the process exit is ending (Qt's
// render, thread-pool and network threads), so the installer waiting for this
// process would wait in vain, and nothing of the app's own is left to tear
// down. Elsewhere it returns the code for main to return.
int endProcess(int exitCode);

} // namespace Platform
