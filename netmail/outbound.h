// The mailer's outbound: where a system's files go (zone and point directories,
// flow, request, packet and busy-flag names), creating those directories, the
// busy flags that guard a system's files, and appending to an outbound file.
// Computed from OutboundDir and MainAka of the mailer configuration and the
// "Use Zones" option.
#pragma once

#include "core/address.h"
#include "platform/files.h"
#include "platform/runflags.h"
#include "support/textfile.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

// Attempts on an outbound file that the mailer refuses, one second apart.
constexpr int kOutboundAttempts = 4;

// "" for the own zone (zone 0, the zone of MainAka, or above 4095), else "." and
// three lower-case hex digits (zone 1 gives ".001").
std::string ZoneExtension(uint16_t zone);

// Extensions: "." + letter + "LO" for flow files, "." + packet letter + "UT" for
// packets (F and R become O); the letter may be given in either case.
std::string FlowExtension(char flavour);
std::string PacketExtension(char flavour);

// Where one system's outbound files lie.
struct OutboundPlace {
    std::string ZoneDir;  // OutboundDir, or OutboundDir + ZoneExtension for a foreign zone
    std::string PointDir; // ZoneDir + NetNodeName + ".PNT" for a point, else empty
    std::string BaseName; // PointName for a point, else NetNodeName (lower case)

    // PointDir for a point, else ZoneDir.
    const std::string& Dir() const;
    // Dir + BaseName + extension (".FLO", ".REQ"...), the name as it is made on
    // disk (lower case), so that it is found at once.
    std::string File(const std::string& extension) const;
};

// The place of the address's files. With "Use Zones" off a foreign zone's mail is
// filed in the main outbound (and a point directory there).
OutboundPlace LocateOutbound(const FidoAddress& address);
// The same, creating the zone and point directories when missing; a new zone
// directory is the main outbound's name as it lies on disk plus the extension
// (OUTBOUND.001, outbound.001), where binkd looks for it. A zone directory that
// cannot be created ends the run with exit code 5, a point directory that cannot be
// created is logged.
OutboundPlace EnsureOutboundDirs(const FidoAddress& address);

std::string BusyFlagName(const FidoAddress& address);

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

// A toss keeps a system's busy flag from its first message to the end of the run,
// and with it the system's packets and flow files open: nothing that honours the
// flag writes them meanwhile. At most kHeldSystems at once; past that the least
// recently used system is finished (its files closed, its flag removed) first.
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
    // For a flow or request file: the keys of its lines (upper case, a leading "#"
    // or "^" taken off), once read; the run adds what it appends.
    std::unordered_set<size_t> lineKeys;
    bool linesRead = false;
};

struct HeldSystem {
    std::string flagPath; // BusyFlagName of the system
    BusyFlag flag;
    std::list<HeldFile> files;
    uint64_t lastUse = 0;
};

// A killed toss leaves the flags it held, which the mailer takes for busy systems:
// the next toss removes every stale one of ours in the outbound, its zone and point
// directories ("Removing stale <path>"), before it starts.
void RemoveStaleBusyFlags();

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
// Whether a file of size bytes ends with a line end (CR or LF) or is empty: its
// last byte read once. A failure to read ends the run through the error exit.
bool EndsWithLineEnd(plat::File& f, int64_t size);
// Finishes every held system: files closed, flags removed. Safe to call twice.
void ReleaseHeldSystems();
// For the length of a toss: releases the held systems however the toss ends.
struct HeldSystemsGuard {
    HeldSystemsGuard() = default;
    HeldSystemsGuard(const HeldSystemsGuard&) = delete;
    HeldSystemsGuard& operator=(const HeldSystemsGuard&) = delete;
    ~HeldSystemsGuard() { ReleaseHeldSystems(); }
};

// Opens an outbound file (shared, deny none). With retry, a refusal (5) is retried
// four times with "Waiting for outbound... [n]"; after the fourth "Unable to update
// outbound !" is logged and false returned. Other failures end the run through the
// error exit.
bool OpenOutboundFile(plat::File& f, const std::string& path, plat::Access access,
                      plat::OpenMode mode, bool retry);

// A file entry (an attach or /SEND line, "^" or "#" in front kept) in the form the
// flow file carries it. With KVX_FLOW_PATHS=host, a DOS-form path that names an
// existing file becomes the host path it stands for (drive mapped, the case found
// on disk): binkd opens flow entries as they stand and knows no drive letters.
// Otherwise, and for any other entry, as given. Whatever compares an entry with a
// flow file's lines ("already processed", the outbound cleanup) compares this form.
std::string FlowEntryForm(const std::string& entry);
// Opens an outbound file for appending, creating it when missing, never emptying
// it, retried as above; end, when given, receives the size the file had.
bool OpenOutboundAppend(TextFile& f, const std::string& path, bool retry, int64_t* end = nullptr);
// Appends the lines, each with CR LF, to a file OpenOutboundAppend opened, in one
// write, on a line of their own (a last line without its end gets it first): one that fails or
// falls short (a full disk) cuts the file back to the size it had before the run ends through the
// error exit, so that the mailer never reads half an entry (and sends, or with "^" deletes,
// whatever file the cut name names).
void AppendOutboundLines(TextFile& f, const std::vector<std::string>& lines);
// The same for a held flow or request file, whose size it keeps.
void AppendOutboundLines(HeldFile& f, const std::vector<std::string>& lines);
