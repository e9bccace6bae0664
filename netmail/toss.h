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
// flavour letter (C, H, D or I); gMessageContext holds the message's origin,
// destination, FLAGS and TextEmpty.
void ConvertAttachRequest(TossedMessage& message);
void ConvertNetmail(TossedMessage& message, char letter);
// The entries of an attach or request subject, one line each; prefix is "", "#"
// (truncate after sending) or "^" (delete after sending); appended in one write
// (AppendOutboundLines).
std::vector<std::string> FlowEntries(const std::string& text, const std::string& prefix);
// The subject without the words that begin with "!" (request passwords), for the log.
std::string WithoutPasswords(const std::string& text);

// The stamp's packed DOS time, 0 when there is none; written only while
// TossStampValid holds.
uint32_t ReadTossStamp();
void WriteTossStamp(uint32_t dosTime);

// One of the system's own addresses (AKA entries 1 to 80).
bool IsOwnAddress(const FidoAddress& address);
