#include "netmail/heldsystems.h"

#include "netmail/outbound.h"
#include "netmail/outboundnames.h"
#include "platform/runtime.h"

#include <algorithm>

namespace {

std::list<HeldSystem> gHeldSystems; // most recently used first

// The files held open for all systems together: at most a quarter of what the
// process may open, so that the messages, the log and the flags always find room.
size_t HeldFilesRoom() {
    static const size_t room =
        std::clamp<size_t>(static_cast<size_t>(plat::OpenFilesLimit()) / 4, 4, kHeldFilesMax);
    return room;
}

size_t HeldFilesOpen() {
    size_t n = 0;
    for (const HeldSystem& s : gHeldSystems) n += s.files.size();
    return n;
}

} // namespace

HeldSystem* HoldSystem(const FidoAddress& address, bool makeDirs) {
    // The name follows from the address alone: a system held for it is found without.
    auto it = std::find_if(gHeldSystems.begin(), gHeldSystems.end(), [&](const HeldSystem& s) {
        return s.flag.held && SameAddress(s.address, address);
    });
    if (it != gHeldSystems.end()) {
        gHeldSystems.splice(gHeldSystems.begin(), gHeldSystems, it);
        return &*it;
    }
    std::string flagPath = BusyFlagName(address);
    it = std::find_if(gHeldSystems.begin(), gHeldSystems.end(),
                      [&](const HeldSystem& s) { return s.flagPath == flagPath; });
    if (it != gHeldSystems.end()) {
        gHeldSystems.splice(gHeldSystems.begin(), gHeldSystems, it);
        // held: its directories exist and nobody who honours the flag changed them
        if (it->flag.held) {
            it->address = address;
            return &*it;
        }
    }
    if (makeDirs) EnsureOutboundDirs(address);
    if (it == gHeldSystems.end()) {
        // Finished first, so that a run never holds more flags than the limit.
        if (gHeldSystems.size() >= kHeldSystems) gHeldSystems.pop_back();
        gHeldSystems.emplace_front();
        it = gHeldSystems.begin();
        it->flagPath = flagPath;
    }
    it->address = address;
    if (!TakeBusyFlagAt(it->flag, flagPath)) {
        gHeldSystems.erase(it);
        return nullptr;
    }
    return &*it;
}

HeldFile* HeldOutboundFile(HeldSystem& system, const std::string& path, bool append, bool& fresh) {
    for (HeldFile& f : system.files)
        if (f.path == path) {
            fresh = false;
            return &f;
        }
    // Room first: the systems used least recently are finished.
    while (HeldFilesOpen() >= HeldFilesRoom() && &gHeldSystems.back() != &system)
        gHeldSystems.pop_back();
    plat::File file;
    if (!OpenOutboundFile(file, path, plat::Access::ReadWrite,
                          append ? plat::OpenMode::Append : plat::OpenMode::OpenOrCreate, true))
        return nullptr;
    HeldFile& f = system.files.emplace_back();
    f.path = path;
    f.size = file.sizeAtOpen;
    f.file = std::move(file);
    if (append) f.ended = EndsWithLineEnd(f.file, f.size);
    fresh = true;
    return &f;
}

void ReleaseHeldSystems() {
    // Each system's files close before its flag goes (the members' order).
    gHeldSystems.clear();
}
