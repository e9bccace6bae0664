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
#include <string>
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
// The system's busy flag exists (ours or the mailer's), and is no stale one of ours.
bool IsNodeBusy(const FidoAddress& address);

// A system's busy flag, held while its flow files are changed, so that the mailer
// cannot start a session between our read and our write. Removed on destruction.
struct BusyFlag {
    std::string path;
    bool held = false;
    plat::RunFlag flag; // open and locked while held: a killed run's flag is stale
};
// Takes the flag that IsNodeBusy tests, in one step (created only if absent); a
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
// write: one that fails or falls short (a full disk) cuts the file back to the size
// it had before the run ends through the error exit, so that the mailer never reads
// half an entry (and sends, or with "^" deletes, whatever file the cut name names).
void AppendOutboundLines(TextFile& f, const std::vector<std::string>& lines);
