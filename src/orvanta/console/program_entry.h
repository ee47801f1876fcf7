// The program entry: one running copy per user, the main window (with its two dialogs) in
// their order, the creation, the message loop; SIGTERM and SIGINT stop the run time
// cleanly (a service stop, without the operator's questions).
#pragma once

#include <string>
#include <vector>

#include "orvanta/control/run_time_control.h"

namespace orvanta {

class MessageBoxes;

// The exit status when the program cannot do its work (a second copy, no display, no sound
// input, "Config.a" unusable, the SIP port taken, a failed creation step): the reason is on
// standard error, and the program ends once its message box is closed (or a stop signal
// ends the wait), so a service manager sees the failure. A stop (SIGTERM, SIGINT, "Sys.
// off", Exit in the countdown) ends with 0.
inline constexpr int kExitCannotRun = 1;

// main(): makes the application, then RunProgram with the real message boxes.
int RunOrvanta(int& argc, char** argv);

// The program once the application exists (tests pass their own boxes and options).
// `parameters` is the command line without the program. 0, or kExitCannotRun.
// `unattended` (ORVANTA_UNATTENDED=1, a service on a virtual display): until the console
// runs, no box waits for someone who is not there; what it says goes to standard error,
// and a start that cannot run ends at once.
int RunProgram(const std::vector<std::string>& parameters, MessageBoxes& boxes, RunTimeOptions options,
               bool unattended = false);

}  // namespace orvanta
