// The busy flags that guard a system's outbound files: taken in one step, removed
// with the run, and the sweep of the stale ones a killed run left.
#pragma once

#include "core/address.h"
#include "platform/runflags.h"

#include <string>

// A system's busy flag, held while its flow files are changed, so that the mailer
// cannot start a session between our read and our write. Removed on destruction.
struct BusyFlag {
    std::string path;
    bool held = false;
    plat::RunFlag flag; // open and locked while held: a killed run's flag is stale
};
// Takes the system's busy flag (BusyFlagName), in one step (created only if absent); a
// stale flag of ours from a killed run is taken over. False when it exists: the
// node is busy. When its directory does not exist yet nobody can hold it; call
// again after EnsureOutboundDirs. A flag that cannot be made otherwise (a full
// disk) ends the run through the error exit.
bool TakeBusyFlag(BusyFlag& flag, const FidoAddress& address);
// The same for the flag at path, where a command finds a system's files by their
// directory and name rather than by its address (the cleanup, the disk poll).
// listed: the caller has just listed the flag's directory and seen no flag of that
// name in any spelling, so the look through the directory is not made again.
bool TakeBusyFlagAt(BusyFlag& flag, const std::string& path, bool listed = false);

// A killed toss leaves the flags it held, which the mailer takes for busy systems:
// the next toss removes every stale one of ours in the outbound, its zone and point
// directories ("Removing stale <path>"), before it starts.
void RemoveStaleBusyFlags();
