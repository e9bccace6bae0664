// Flags of ours (the toss lock, a busy flag): taken for the run, a killed run's
// left flag taken over with a log line, anyone else's file of the name honoured.
#pragma once

#include "platform/runflags.h"

#include <string>

// Takes a flag of ours (the toss lock, a busy flag) for the run: made whole and
// linked into place only where no file of that name exists. A flag of ours left by
// a run that was killed is taken over ("Removing stale <path>"); any other file of
// the name stays and means busy (5). Other codes: the flag could not be made.
// listed: as for plat::CreateRunFlag.
int TakeRunFlag(plat::RunFlag& flag, const std::string& path, bool listed = false);
// Removes the file when it is a stale flag of ours ("Removing stale <path>").
bool RemoveIfStale(const std::string& path);
// A file of that name exists and is not a stale flag of ours.
bool RunFlagPresent(const std::string& path);
