// The netmail toss: stored messages with file attaches, file requests or a crash,
// hold, direct or immediate flavour become flow-file, request-file and packet
// entries in the mailer's outbound.
#pragma once

#include "core/address.h"
#include "netmail/message.h"
#include "netmail/outbound.h"
#include "platform/files.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// The toss stamp in the program directory: its file time is the newest message
// time an earlier toss handled.
constexpr const char* kTossStampName = "KVXUTIL.TOS";
// Between the two addresses of a log line: a blank, "══►" and a blank.
constexpr const char* kArrowSeparator = " \xCD\xCD\x10 ";

// What the toss and the send, request and poll commands share during a run.
struct TossContext {
    bool TossStampValid = true; // cleared when a busy node left work behind
};

extern TossContext gTossContext;

// /TOSS.
void TossNetmail();
// One message with the attach or request bit, and one plain message with its
// flavour letter (C, H, D, I, or F for plain mail beside binkd); gMessageContext holds the
// message's origin, destination, FLAGS and TextEmpty.
void ConvertAttachRequest(TossedMessage& message);
void ConvertNetmail(TossedMessage& message, char letter);
// The stamp: its file time, a packed DOS time, is the newest message time an
// earlier toss saw; the file lists the messages of that two-second slot the toss
// saw (size and name each), so that one written in the same slot after the
// listing is not taken for seen. An empty stamp (an older toss's) lists none and
// counts every message of its time as seen.
struct TossStamp {
    uint32_t dosTime = 0;                 // 0 when there is none
    bool listed = false;                  // the file lists the messages of its slot
    std::unordered_set<std::string> seen; // SeenKey of each
};
// A message as the stamp lists it: its size and its name (upper case).
std::string SeenKey(int64_t size, const std::string& name);
TossStamp ReadTossStamp();
// True when the stamp tells that an earlier toss saw the message: older than the
// stamp, or of its time and listed (or the stamp lists none).
bool SeenBefore(const TossStamp& stamp, uint32_t dosTime, const std::string& key);
// Written (beside the old one, then put in its place) only while TossStampValid
// holds and a message was seen; seen: the SeenKeys of the messages of its slot.
void WriteTossStamp(uint32_t dosTime, const std::vector<std::string>& seen);

// One of the system's own addresses (AKA entries 1 to 80).
bool IsOwnAddress(const FidoAddress& address);
