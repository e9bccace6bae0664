#include "netmail/busyflags.h"

#include "core/flags.h"
#include "core/mailerconfig.h"
#include "netmail/outboundnames.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"

#include <vector>

namespace {

// Entries of the search in dir, with their paths.
template <typename Fn>
void ForEachFound(const std::string& dir, const char* pattern, uint8_t attrs, Fn fn) {
    plat::Search search;
    plat::FindEntry e;
    for (int rc = plat::FindFirst(search, JoinPath(dir, pattern), attrs, e); rc == plat::kOk;
         rc = plat::FindNext(search, e))
        fn(e, JoinPath(dir, e.name));
}

} // namespace

bool TakeBusyFlag(BusyFlag& flag, const FidoAddress& address) {
    // The name as it is made on disk, so that removing it needs no search.
    return TakeBusyFlagAt(flag, BusyFlagName(address));
}

bool TakeBusyFlagAt(BusyFlag& flag, const std::string& path, bool listed) {
    if (flag.held) return true;
    int rc = TakeRunFlag(flag.flag, path, listed);
    if (rc == plat::kOk) {
        flag.path = path;
        flag.held = true;
        return true;
    }
    if (rc == plat::kFileNotFound || rc == plat::kPathNotFound) return true; // no directory yet
    if (rc == plat::kAccessDenied && plat::FileExists(path)) return false;
    plat::RuntimeErrorExit(rc);
}

void RemoveStaleBusyFlags() {
    const std::string& outbound = gMailerConfig.OutboundDir;
    if (outbound.empty()) return;
    std::vector<std::string> dirs{outbound};
    PathParts parts = SplitPath(outbound);
    ForEachFound(parts.dir, (parts.name + ".*").c_str(), plat::kAttrDirectory,
                 [&](const plat::FindEntry& e, const std::string& path) {
                     if ((e.attr & plat::kAttrDirectory) && e.name.size() > parts.name.size())
                         dirs.push_back(path);
                 });
    // Point directories gathered apart: growing dirs while walking one of its
    // entries would leave the walk reading a freed name.
    std::vector<std::string> points;
    for (const std::string& zone : dirs)
        ForEachFound(zone, "*.PNT", plat::kAttrDirectory,
                     [&](const plat::FindEntry& e, const std::string& path) {
                         if (e.attr & plat::kAttrDirectory) points.push_back(path);
                     });
    dirs.insert(dirs.end(), points.begin(), points.end());
    for (const std::string& dir : dirs)
        ForEachFound(dir, "*.BSY", 0,
                     [](const plat::FindEntry&, const std::string& path) { RemoveIfStale(path); });
}
