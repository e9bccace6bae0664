// Stored netmail messages (*.MSG): the 190-byte header, the kludge lines, the
// folder's numbering and the process-wide record of the message at hand.
#pragma once

#include "core/address.h"
#include "platform/files.h"
#include "platform/runtime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Attribute bits of a stored message, one constant per bit.
enum : uint16_t {
    kMsgPrivate = 0x0001,
    kMsgCrash = 0x0002,
    kMsgReceived = 0x0004,
    kMsgSent = 0x0008,
    kMsgFileAttached = 0x0010,
    kMsgInTransit = 0x0020,
    kMsgOrphan = 0x0040,
    kMsgKillSent = 0x0080,
    kMsgLocal = 0x0100,
    kMsgHold = 0x0200,
    kMsgUnused = 0x0400,
    kMsgFileRequest = 0x0800,
    kMsgReturnReceiptRequest = 0x1000,
    kMsgIsReturnReceipt = 0x2000,
    kMsgAuditRequest = 0x4000,
    kMsgFileUpdateRequest = 0x8000,
};

constexpr size_t kMsgHeaderSize = 190;
constexpr size_t kMsgNameSize = 36;    // FromUser, ToUser
constexpr size_t kMsgSubjectSize = 72; // Subject
constexpr size_t kMsgDateSize = 20;    // DateTime

// The stored message header; numbers are little-endian words in the file, texts
// NUL-padded fields (read up to their first NUL, written cut to the field).
struct MsgHeader {
    std::string FromUser;
    std::string ToUser;
    std::string Subject;
    std::string DateTime;
    uint16_t TimesRead = 0;
    uint16_t DestNode = 0;
    uint16_t OrigNode = 0;
    uint16_t Cost = 0;
    uint16_t OrigNet = 0;
    uint16_t DestNet = 0;
    uint16_t DestZone = 0;
    uint16_t OrigZone = 0;
    uint16_t DestPoint = 0;
    uint16_t OrigPoint = 0;
    uint16_t ReplyTo = 0;
    uint16_t Attribute = 0;
    uint16_t NextReply = 0;
};

// The header from its 190 bytes in the file, and back.
MsgHeader DecodeMsgHeader(const uint8_t* bytes);
void EncodeMsgHeader(const MsgHeader& h, uint8_t* bytes);

struct MessageContext {
    std::string NetmailFolder; // where new messages are created
    std::string PidName;       // first word of PID and Via lines
    std::string PidVersion;    // second word of the same
    FidoAddress Orig;
    FidoAddress Dest;
    uint16_t Attributes = 0;    // written into a new message
    std::string FlagsText;      // FLAGS kludge read or to be written
    bool TextEmpty = false;     // the last message read had no text but NUL bytes
    uint16_t HighestNumber = 0; // numbering cache, see NextMessageName
    char MsgIdChar = '/';       // last character used in a MSGID serial
    // The serial of the next MSGID line; unset, NextMsgIdSerial's (unique within a run).
    std::function<std::string()> MsgIdSerialProvider;
    // Packet password for a destination, at most 8 characters.
    std::function<std::string(const FidoAddress&)> PasswordProvider = [](const FidoAddress&) {
        return std::string();
    };
    // Full path of the message last created; while it is written, the name it is
    // meant to get (it takes the next free one if that is taken meanwhile).
    std::string CreatedName;
    // The message being written: it has no name in the folder until it is closed
    // whole, so that no reader ever meets it cut.
    plat::NewFile MessageFile;
    // Messages closed with CloseMessageUnsynced that are not on the disk yet.
    std::vector<plat::File> Unsynced;
};

// Read by everyone; written by the functions below, and set up only by the
// start-up of each program.
extern const MessageContext& gMessageContext;
// The record for the start-ups and for tests.
MessageContext& MutableMessageContext();
// Sets gMessageContext back to its initial values (closing a message left open).
void ResetMessageContext();

// Reading: each opens the file, reads and closes it. A file that cannot be
// opened or is shorter than what is read ends the run through the error exit.
void ReadMessageInfo(const std::string& fileName); // Orig, Dest, FlagsText, TextEmpty
std::string ReadFromUser(const std::string& fileName);
std::string ReadToUser(const std::string& fileName);
std::string ReadSubject(const std::string& fileName);
uint16_t ReadAttribute(const std::string& fileName);
// A stored message as the toss handles it: read once and whole, packed from what
// was read, and kept open until it is marked sent (through the same handle, when it
// could be opened for writing) or is to be deleted.
struct TossedMessage {
    std::string path;
    plat::File file;
    MsgHeader header;
    std::string text;    // everything after the header
    uint64_t readAt = 0; // plat::ElapsedMs when it was read
};
// The whole message in one read (bytes is the buffer, kept between messages), or
// false when the file is shorter than a header or cannot be read (or is a symbolic
// link): such a message is left where it is. With forMarking it is opened for
// reading and writing when it can be, so that its sent bit goes in through the
// same handle. The message is the entry the search found last, opened through its
// directory.
bool ReadTossedMessage(const plat::Search& search, const plat::FindEntry& entry, bool forMarking,
                       TossedMessage& m, std::string& bytes);
// What ReadMessageInfo gives, from a message already in memory: origin,
// destination, FLAGS and TextEmpty in gMessageContext.
void TakeMessageInfo(const MsgHeader& header, const std::string& text);

// ORs bits into the attribute word, rewriting only those two bytes; never through
// a symbolic link.
void SetAttributeBits(const std::string& fileName, uint16_t bits);
// The same through a message already open for reading and writing.
void SetAttributeBits(plat::File& f, uint16_t bits);
// The same for a message the toss has just read: the word it read is taken as it is
// now, unless the message was read long enough ago that the mailer may have changed
// it meanwhile (the toss waited for the outbound); then it is read again.
void SetAttributeBits(TossedMessage& m, uint16_t bits);

// The kludge rules of ReadMessageInfo on a message's text (everything after
// the header), starting from the header's addresses already in gMessageContext.
void ApplyMessageKludges(const std::string& text);

// The full path for the next new message in NetmailFolder, or in folder; the
// numbering cache is the same for every folder.
std::string NextMessageName();
std::string NextMessageName(const std::string& folder);

// Writing a new message, always in this order.
void ResetAttributes(); // and the FLAGS
void AddAttributes(uint16_t bits);
// The addresses and the FLAGS kludge the next header carries.
void SetMessageAddresses(const FidoAddress& orig, const FidoAddress& dest);
void SetMessageFlags(const std::string& flags);
void CreateMessage();
void WriteMessageHeader(const std::string& from, const std::string& to, const std::string& subject);
void WriteMessageLine(const std::string& text);
// Bytes of a message already in its stored form (header and text), written as they are.
void WriteMessageBytes(const std::string& bytes);
// The message being written is dropped: nothing of it ever appears in the folder.
void DiscardMessage();
// Puts the message whole under the next free number, its time the moment it
// appears; never replaces an existing message.
void CloseMessage();
// The same for a run that writes several messages and then makes them lasting in one
// step: the message has its name whole at once (a kill leaves it whole or not at
// all), but it is on the disk only after SyncMessages (which a long run of such
// messages calls on its own now and then, so that not too many stay open).
void CloseMessageUnsynced();
// Waits until the messages closed unsynced, and the names of NetmailFolder, are on
// the disk.
void SyncMessages();

// The next MSGID serial: eight characters, the first one MsgIdChar.
std::string NextMsgIdSerial();

// "05 Mar 97  09:07:03": the date and time form of headers and packed messages.
std::string MessageDateText(const plat::DateTime& t);
