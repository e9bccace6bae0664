// kvxmsg list and show: stored messages read without trusting them. A file may be
// anything that lies in the netmail folder: it is read within its own bytes, and
// what cannot be a message is called damaged.
#pragma once

#include "core/address.h"
#include "netmail/message.h"

#include <cstdint>
#include <string>

// A message file as list and show see it.
struct StoredMessageView {
    std::string path;
    int readResult = 0;     // I/O code of the open or the read; 0: it was read
    std::string damage;     // why it cannot be a whole message; empty when it can
    int64_t size = 0;       // the file's size
    MsgHeader header;       // texts cut at their NUL or at the end of their field
    std::string text;       // everything after the header, at most kShownTextMax bytes
    bool textCut = false;   // the file holds more text than was read
    FidoAddress orig, dest; // from the header and the kludges, as the toss reads them
};

// More text than this is no netmail: the rest is left unread.
constexpr size_t kShownTextMax = 8u << 20;

StoredMessageView ReadStoredMessage(const std::string& path);
// The attribute bits in words: "Pvt Crash Local", "" for none.
std::string AttributeWords(uint16_t attribute);
// A message number (1 to 65535) rather than a path.
bool IsMessageNumber(const std::string& text);
// The listing's line for a message, in code page 437; label is its number.
std::string ListLine(const StoredMessageView& m, const std::string& label);
std::string ListHeading();

// The list command: every *.MSG of the folder, numbered ones in number order first.
void ListNetmail();
// The show command: header fields, kludges and text of one message.
void ShowNetmail();
