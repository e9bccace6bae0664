/*
 * Creates run flags and clears stale ones. Taking a flag tries creation first, and only a denied
 * attempt that turns out to be a stale flag leads to a second try.
 */
#include "core/flags.h"

#include "core/log.h"
#include "platform/files.h"

int TakeRunFlag(plat::RunFlag& flag, const std::string& path, bool listed) {
    int rc = plat::CreateRunFlag(path, flag, listed);
    if (rc != plat::kAccessDenied || !RemoveIfStale(path)) return rc;
    return plat::CreateRunFlag(path, flag);
}

bool RemoveIfStale(const std::string& path) {
    if (!plat::IsStaleRunFlag(path)) return false;
    LogLine("Removing stale " + OutsideText(path));
    plat::RemoveStaleRunFlag(path);
    return true;
}

bool RunFlagPresent(const std::string& path) {
    return plat::FileExists(path) && !plat::IsStaleRunFlag(path);
}
