// A run of node 1 in the scratch directory for the targets that render bulletins
// or rewrite the mailer's files: the program directory there, a fixed start date
// (so that day headers and ages do not move with the calendar), no log file.
#pragma once

#include "fuzzkit.h"

#include "core/log.h"
#include "core/runcontext.h"

namespace fuzzkit {

inline void StartNodeRun() {
    Scratch();
    SetLogFileName(""); // the lines would only fill the scratch directory
    MutableRunContext().ProgramDir = Scratch() + "/";
    MutableRunContext().NodeNumber = 1;
    MutableRunContext().StartDate = plat::DateTime{.year = 2026, .month = 3, .day = 11, .hour = 14};
}

} // namespace fuzzkit
