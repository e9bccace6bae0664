// The flags this program keeps while it works (the toss lock, a system's busy
// flag): made whole before they appear, their first line "kvxutil <pid>", and an
// open-file-description lock held on them as long as they are the run's. The
// kernel drops the lock when the process dies however it dies, so a flag left by a
// killed run is known as stale; any other file of the name is someone else's.
#pragma once

#include "platform/files.h"

#include <string>

namespace plat {

// A flag of this run: open and locked while held, removed on destruction.
struct RunFlag {
    File file;
    int runSlot = -1; // removed by a signal that ends the run, too
    RunFlag() = default;
    RunFlag(const RunFlag&) = delete;
    RunFlag& operator=(const RunFlag&) = delete;
    ~RunFlag();
    bool Held() const { return file.IsOpen(); }
};

// Makes the flag under no name (or a hidden temporary one), locks it and links it
// into place, which fails when the name is taken: 5 when a file of that name (in
// any case) exists, else the code of the failure (3: its directory is missing,
// 101: the disk is full). listed: the caller has just listed the directory and seen
// no file of that name in any spelling, so it is not looked through again.
[[nodiscard]] int CreateRunFlag(const std::string& path, RunFlag& flag, bool listed = false);
// Removes a held flag and lets go of it; nothing when it is not held.
void ReleaseRunFlag(RunFlag& flag);
// The file at path is a flag of this program whose run has ended: its first line
// is "kvxutil <pid>" and nobody holds its lock.
bool IsStaleRunFlag(const std::string& path);
// Takes a stale flag away: renames it aside, looks again there, and removes it when
// it is still stale (true); one that came alive in between is put back.
bool RemoveStaleRunFlag(const std::string& path);

} // namespace plat
