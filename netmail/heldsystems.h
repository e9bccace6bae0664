// The systems a toss holds: a system's busy flag from its first message to the end
// of the run, and with it the system's packets and flow files open, so that nothing
// that honours the flag writes them meanwhile and a message costs no new open.
#pragma once

#include "core/address.h"
#include "netmail/busyflags.h"
#include "platform/files.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_set>

// At most kHeldSystems at once; past that the least recently used system is
// finished (its files closed, its flag removed) first.
constexpr size_t kHeldSystems = 64;
// Their open files together: at most this many, and at most a quarter of the files
// the process may open; past that, too, the least recently used system is finished.
constexpr size_t kHeldFilesMax = 256;

// An outbound file of a held system, open for the rest of the hold.
struct HeldFile {
    std::string path; // as the toss names it (PacketPath, OutboundPlace::File)
    plat::File file;
    int64_t size = 0; // what the file holds, our appends included
    // Its last line has its line end (or it is empty): what another program or an
    // editor left without one gets it before our first entry, which would else be
    // glued onto that line. Known from the open on, so that an append costs no call.
    bool ended = true;
    // For a flow or request file: the hashes of its lines' TossLineKey, once read;
    // the run adds what it appends.
    std::unordered_set<size_t> lineKeys;
    bool linesRead = false;
};

struct HeldSystem {
    std::string flagPath; // BusyFlagName of the system
    // The address it was last asked for by: the same address finds it again without
    // its flag's name being made anew.
    FidoAddress address;
    BusyFlag flag;
    std::list<HeldFile> files;
    uint64_t lastUse = 0;
};

// The system's flag for the rest of the run: nullptr when the system is busy (a
// flag that is not ours). A system held already costs nothing. With makeDirs the
// zone and point directories are made first (EnsureOutboundDirs), so that the flag
// can be taken; without, a system whose directory does not exist yet is given back
// without its flag (flag.held false), as TakeBusyFlag does.
HeldSystem* HoldSystem(const FidoAddress& address, bool makeDirs);
// The open file at path of a held system, opened (created when missing, appended
// to for a flow or request file) on first use with the retries of OpenOutboundFile;
// nullptr when the mailer keeps refusing it. fresh tells that it was opened just now.
HeldFile* HeldOutboundFile(HeldSystem& system, const std::string& path, bool append, bool& fresh);
// Finishes every held system: files closed, flags removed. Safe to call twice.
void ReleaseHeldSystems();
// For the length of a toss: releases the held systems however the toss ends.
struct HeldSystemsGuard {
    HeldSystemsGuard() = default;
    HeldSystemsGuard(const HeldSystemsGuard&) = delete;
    HeldSystemsGuard& operator=(const HeldSystemsGuard&) = delete;
    ~HeldSystemsGuard() { ReleaseHeldSystems(); }
};
