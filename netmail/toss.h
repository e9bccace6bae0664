// The netmail toss: stored messages with file attaches, file requests or a crash,
// hold, direct or immediate flavour become flow-file, request-file and packet
// entries in the mailer's outbound. Also the outbound choices that /SEND, /REQ
// and /POLL share with it.
#pragma once

#include "netmail/address.h"
#include "netmail/message.h"
#include "platform/files.h"
#include "support/textfile.h"

#include <cstdint>
#include <string>
#include <vector>

// The toss stamp in the program directory: its file time is the newest message
// time an earlier toss handled.
constexpr const char* kTossStampName = "KVXUTIL.TOS";
// Attempts on an outbound file that the mailer refuses, one second apart.
constexpr int kOutboundAttempts = 4;
// Between the two addresses of a log line: a blank, "══►" and a blank.
constexpr const char* kArrowSeparator = " \xCD\xCD\x10 ";

// What the toss and the send, request and poll commands share during a run.
struct TossContext {
    bool TossStampValid = true; // cleared when a busy node left work behind
    std::string ZoneDir;        // zone outbound directory of the current address
    std::string PointDir;       // its point directory; empty for a node
};

extern TossContext gTossContext;

// A stored message as the toss handles it: read once and whole, packed from what
// was read, and kept open until it is marked sent (through the same handle, when it
// could be opened for writing) or is to be deleted.
struct TossedMessage {
    std::string path;
    plat::File file;
    MsgHeader header;
    std::string text; // everything after the header
};

// /TOSS.
void TossNetmail();
// One message with the attach or request bit, and one plain message with its
// flavour letter (C, H, D or I); gMessageContext holds the message's origin,
// destination, FLAGS and TextEmpty.
void ConvertAttachRequest(TossedMessage& message);
void ConvertNetmail(TossedMessage& message, char letter);
// The entries of an attach or request subject, one line each; prefix is "", "#"
// (truncate after sending) or "^" (delete after sending). Written into the open file.
std::vector<std::string> FlowEntries(const std::string& text, const std::string& prefix);
void WriteFlowEntries(TextFile& f, const std::string& text, const std::string& prefix);
// The subject without the words that begin with "!" (request passwords), for the log.
std::string WithoutPasswords(const std::string& text);

// The stamp's packed DOS time, 0 when there is none; written only while
// TossStampValid holds.
uint32_t ReadTossStamp();
void WriteTossStamp(uint32_t dosTime);

// Chooses ZoneDir and PointDir for the address and creates what is missing; a
// zone directory that cannot be created ends the run with exit code 5.
void EnsureOutboundDirs(const FidoAddress& address);
void EnsurePointDir(const FidoAddress& address, const std::string& zoneSuffix);
// An outbound file of the address after EnsureOutboundDirs: PointDir if set, else
// ZoneDir, + "\" + PointName or NetNodeName + extension (".FLO", ".REQ"...). The
// name is given in lower case, as a DOS name is made on disk, so that it is found
// at once.
std::string OutboundFile(const FidoAddress& address, const std::string& extension);
// One of the system's own addresses (AKA entries 1 to 80).
bool IsOwnAddress(const FidoAddress& address);

// A system's busy flag, held while its flow files are changed, so that the mailer
// cannot start a session between our read and our write. Removed on destruction.
struct BusyFlag {
    std::string path;
    bool held = false;
    plat::File file;  // kept open while held, so that removing it needs no second look
    int runSlot = -1; // removed by a signal that ends the run, too
    BusyFlag() = default;
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    ~BusyFlag();
};
// Takes the flag that IsNodeBusy tests, in one step (created only if absent).
// False when it exists: the node is busy. When its directory does not exist yet
// nobody can hold it; call again after EnsureOutboundDirs.
bool TakeBusyFlag(BusyFlag& flag, const FidoAddress& address);

// Opens an outbound file for appending, creating it when missing, never emptying
// it. With retry, a refusal (5) is retried four times with "Waiting for outbound...
// [n]"; after the fourth "Unable to update outbound !" is logged and false returned.
// Other failures end the run through the error exit.
// end, when given, receives the size the file had.
bool OpenOutboundAppend(TextFile& f, const std::string& path, bool retry, int64_t* end = nullptr);
