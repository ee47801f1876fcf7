// The program entry: one running copy per user, the main window (with its two dialogs) in
// their order, the creation, the message loop; SIGTERM and SIGINT stop the run time
// cleanly (a service stop, without the operator's questions).
#pragma once

#include <string>
#include <vector>

#include "orvanta/control/run_time_control.h"

namespace orvanta {

class MessageBoxes;

// main(): makes the application, then RunProgram with the real message boxes. Returns 0.
int RunOrvanta(int& argc, char** argv);

// The program once the application exists (tests pass their own boxes and options).
// `parameters` is the command line without the program. Returns 0.
int RunProgram(const std::vector<std::string>& parameters, MessageBoxes& boxes, RunTimeOptions options);

}  // namespace orvanta
