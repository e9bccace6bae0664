/*
 * Reads and writes stored netmail messages, a fixed binary header followed by text with kludge
 * lines, around one shared record, gRecord. Reading decodes the header and lets the kludges refine
 * the addresses in that record. Writing takes the addresses, attributes and flags from it: set
 * those and the folder, then call CreateMessage, WriteMessageHeader and the line or byte writers,
 * and end with CloseMessage, CloseMessageUnsynced or DiscardMessage. Messages closed unsynced wait
 * in the record until SyncMessages. As the state is shared, one message is written at a time.
 */
#include "netmail/message.h"

#include "platform/runtime.h"
#include "support/calendar.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <cstring>

namespace {

MessageContext gRecord;

// Two names of 36 bytes, a subject of 72 and a date of 20 put the first word at 164. Attribute is
// the twelfth word, so it lies at 164 + 11 * 2 = 186. These offsets must stay in step with the
// word lists in DecodeMsgHeader and EncodeMsgHeader.
constexpr size_t kFromOffset = 0;
constexpr size_t kToOffset = 36;
constexpr size_t kSubjectOffset = 72;
constexpr size_t kDateOffset = 144;
constexpr size_t kWordsOffset = 164; // TimesRead, the first of the header's words
constexpr size_t kAttributeOffset = 186;
constexpr size_t kTextMax = 255; // FlagsText and the other texts of the record
constexpr unsigned kHighestMessageNumber = 65535;
// Messages closed unsynced that are kept open at most, waiting for their sync.
constexpr size_t kUnsyncedMax = 256;

void OpenForReading(plat::File& f, const std::string& fileName) {
    plat::CheckIo(plat::Open(f, fileName, plat::Access::Read, plat::Share::DenyNone));
}

// The bytes of one header field, cut before the first NUL byte.
std::string ReadHeaderField(const std::string& fileName, size_t offset, size_t size) {
    plat::File f;
    OpenForReading(f, fileName);
    // Sized for the subject, the longest field read through here; a larger size would run past the
    // buffer.
    uint8_t field[kMsgSubjectSize];
    plat::CheckIo(plat::Seek(f, static_cast<int64_t>(offset)));
    plat::CheckIo(plat::ReadExact(f, field, size));
    plat::CheckIo(plat::Close(f));
    return ReadNulText(field, size);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t SkipBlanks(const std::string& text, size_t pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return pos;
}

// The INTL rule: skip to the next digit, then take digits, ':' and '/'.
std::string CollectAddress(const std::string& text, size_t& pos) {
    while (pos < text.size() && !IsDigit(text[pos])) ++pos;
    size_t start = pos;
    while (pos < text.size() && (IsDigit(text[pos]) || text[pos] == ':' || text[pos] == '/')) ++pos;
    return text.substr(start, pos - start);
}

// TOPT and FMPT: the run of digits after blanks, kept as a 16-bit counter would.
uint16_t CollectPoint(const std::string& text, size_t pos) {
    pos = SkipBlanks(text, pos);
    uint32_t value = 0;
    // Masking at each digit gives the number modulo 65536 and keeps value far below the 32-bit
    // limit: "65537" reaches 6553 * 10 + 7 = 65537 and becomes 1. With no digits the result is 0.
    for (; pos < text.size() && IsDigit(text[pos]); ++pos)
        value = (value * 10 + static_cast<uint32_t>(text[pos] - '0')) & 0xFFFF;
    return static_cast<uint16_t>(value);
}

// The position just behind the first mark, or npos.
size_t FindMark(const std::string& text, const char* mark) {
    size_t found = text.find(mark);
    return found == std::string::npos ? found : found + std::strlen(mark);
}

// An empty folder is the current directory.
std::string FolderWithSeparator(const std::string& folder) {
    return folder.empty() ? folder : WithTrailingSeparator(folder);
}

// The number of a message file name, 0 when the base name is not a message number.
unsigned MessageNumber(const std::string& name) {
    // The last dot counts, so a base name with a dot of its own fails the digit test. "0.MSG" also
    // gives 0 and so does not count as a message.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return 0;
    // Leading zeros count as in any decimal number (00000012.MSG is 12).
    unsigned value = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (!IsDigit(name[i])) return 0;
        value = value * 10 + static_cast<unsigned>(name[i] - '0');
        // Tested after each digit, so a long run of digits is turned down before value can
        // overflow.
        if (value > kHighestMessageNumber) return 0;
    }
    return value;
}

uint16_t HighestNumberInFolder(const std::string& folder) {
    unsigned highest = 0;
    plat::Search search;
    plat::FindEntry entry;
    // hidden and system files too: a number is free only when no file has it
    const uint8_t all = plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory;
    // With no numbered file in the folder highest stays 0, and numbering begins at 1.
    for (int rc = plat::FindFirst(search, folder + "*.MSG", all, entry); rc == plat::kOk;
         rc = plat::FindNext(search, entry)) {
        unsigned number = MessageNumber(entry.name);
        if (number > highest) highest = number;
    }
    plat::FindClose(search);
    return static_cast<uint16_t>(highest);
}

std::string MessagePath(const std::string& folder, unsigned number) {
    return folder + std::to_string(number) + ".MSG";
}

// Steps through 0 to 9, then a to z, then back to 0: 36 characters. The two jumps skip the
// characters that lie behind '9' and 'z' in ASCII.
char NextMsgIdChar(char c) {
    if (c == '9') return 'a';
    if (c == 'z') return '0';
    return static_cast<char>(c + 1);
}

} // namespace

MsgHeader DecodeMsgHeader(const uint8_t* bytes) {
    MsgHeader h;
    h.FromUser = ReadNulText(bytes + kFromOffset, kMsgNameSize);
    h.ToUser = ReadNulText(bytes + kToOffset, kMsgNameSize);
    h.Subject = ReadNulText(bytes + kSubjectOffset, kMsgSubjectSize);
    h.DateTime = ReadNulText(bytes + kDateOffset, kMsgDateSize);
    // The order here is the order in the file, with two bytes for each word. EncodeMsgHeader has
    // the same list; a change to one without the other would swap fields between reading and
    // writing.
    uint16_t* words[] = {&h.TimesRead, &h.DestNode,  &h.OrigNode, &h.Cost,      &h.OrigNet,
                         &h.DestNet,   &h.DestZone,  &h.OrigZone, &h.DestPoint, &h.OrigPoint,
                         &h.ReplyTo,   &h.Attribute, &h.NextReply};
    size_t offset = kWordsOffset;
    for (uint16_t* w : words) {
        *w = GetU16(bytes + offset);
        offset += 2;
    }
    return h;
}

void EncodeMsgHeader(const MsgHeader& h, uint8_t* bytes) {
    WriteNulText(bytes + kFromOffset, kMsgNameSize, h.FromUser);
    WriteNulText(bytes + kToOffset, kMsgNameSize, h.ToUser);
    WriteNulText(bytes + kSubjectOffset, kMsgSubjectSize, h.Subject);
    WriteNulText(bytes + kDateOffset, kMsgDateSize, h.DateTime);
    const uint16_t words[] = {h.TimesRead, h.DestNode,  h.OrigNode, h.Cost,      h.OrigNet,
                              h.DestNet,   h.DestZone,  h.OrigZone, h.DestPoint, h.OrigPoint,
                              h.ReplyTo,   h.Attribute, h.NextReply};
    size_t offset = kWordsOffset;
    for (uint16_t w : words) {
        PutU16(bytes + offset, w);
        offset += 2;
    }
}

// A read-only view of the same object. It stays valid over ResetMessageContext, which assigns new
// contents to gRecord and does not replace it.
const MessageContext& gMessageContext = gRecord;

MessageContext& MutableMessageContext() {
    return gRecord;
}

void ResetMessageContext() {
    // The unfinished file is discarded while the record still holds it. The assignment below also
    // drops the Unsynced list, so messages that need their sync must go through SyncMessages
    // first.
    plat::DiscardNewFile(gRecord.MessageFile);
    gRecord = MessageContext();
}

// The order of the steps decides which kludge wins: INTL sets both addresses, MSGID then replaces
// the whole origin, and TOPT and FMPT set the points last. A kludge that is absent leaves its part
// of the record alone, so the caller fills in the header's values first.
void ApplyMessageKludges(const std::string& text) {
    MessageContext& mc = gRecord;
    bool intlSeen = false;

    size_t pos = FindMark(text, "\x01INTL");
    if (pos != std::string::npos) {
        intlSeen = true;
        // CollectAddress takes digits, ':' and '/' but no '.', so INTL brings no points. Those
        // already in the record are saved and put back.
        uint16_t destPoint = mc.Dest.Point;
        uint16_t origPoint = mc.Orig.Point;
        mc.Dest = ParseAddress(CollectAddress(text, pos));
        mc.Orig = ParseAddress(CollectAddress(text, pos));
        mc.Dest.Point = destPoint;
        mc.Orig.Point = origPoint;
    }

    pos = FindMark(text, "\x01MSGID:");
    if (pos != std::string::npos) {
        pos = SkipBlanks(text, pos);
        // The length 2 keeps the NUL in the set; without it the literal would end at the blank and
        // only blanks would be looked for.
        size_t end = text.find_first_of(std::string(" \0", 2), pos);
        if (end == std::string::npos) end = text.size();
        mc.Orig = ParseAddress(text.substr(pos, end - pos));
        // Without INTL nothing has named the destination's zone, so the sender's zone is assumed.
        if (!intlSeen) mc.Dest.Zone = mc.Orig.Zone;
    }

    pos = FindMark(text, "\x01TOPT");
    if (pos != std::string::npos) mc.Dest.Point = CollectPoint(text, pos);

    // Octal on purpose: in "\x01FMPT" the F would be read as a further hex digit of the escape. An
    // octal escape ends after three digits. The same holds for FLAGS.
    pos = FindMark(text, "\001FMPT");
    if (pos != std::string::npos) mc.Orig.Point = CollectPoint(text, pos);

    pos = FindMark(text, "\001FLAGS");
    if (pos != std::string::npos) {
        pos = SkipBlanks(text, pos);
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        mc.FlagsText = Cut(text.substr(pos, end - pos), kTextMax);
    }
}

void ReadMessageInfo(const std::string& fileName) {
    plat::File f;
    OpenForReading(f, fileName);
    uint8_t bytes[kMsgHeaderSize];
    plat::CheckIo(plat::ReadExact(f, bytes, kMsgHeaderSize));
    // The text is whatever follows the header, however long.
    std::string text;
    char chunk[16384];
    for (;;) {
        size_t got = 0;
        plat::CheckIo(plat::Read(f, chunk, sizeof chunk, got));
        if (got == 0) break;
        text.append(chunk, got);
    }
    plat::CheckIo(plat::Close(f));

    MsgHeader h = DecodeMsgHeader(bytes);
    MessageContext& mc = gRecord;
    // The destination zone starts at 0, not at the header's DestZone, and is filled in by INTL or
    // MSGID. Both points start at 0 and come from the kludges too.
    mc.Dest = FidoAddress{0, h.DestNet, h.DestNode, 0};
    mc.Orig = FidoAddress{h.OrigZone, h.OrigNet, h.OrigNode, 0};
    // A text of no bytes, or of NUL bytes only, counts as empty.
    mc.TextEmpty = text.find_first_not_of('\0') == std::string::npos;
    ApplyMessageKludges(text);
}

std::string ReadFromUser(const std::string& fileName) {
    return ReadHeaderField(fileName, kFromOffset, kMsgNameSize);
}

std::string ReadToUser(const std::string& fileName) {
    return ReadHeaderField(fileName, kToOffset, kMsgNameSize);
}

std::string ReadSubject(const std::string& fileName) {
    return ReadHeaderField(fileName, kSubjectOffset, kMsgSubjectSize);
}

uint16_t ReadAttribute(const std::string& fileName) {
    plat::File f;
    OpenForReading(f, fileName);
    uint8_t word[2];
    plat::CheckIo(plat::Seek(f, kAttributeOffset));
    plat::CheckIo(plat::ReadExact(f, word, 2));
    plat::CheckIo(plat::Close(f));
    return GetU16(word);
}

// Unlike the readers above, this returns false for a file it cannot open or read, so the caller
// can go on with the next one. m.path must be set beforehand, since the link test uses it. On
// true, m.file stays open so that the message can be marked through it. bytes is only a working
// buffer and may be longer than the message; the result is in m.
bool ReadTossedMessage(const plat::Search& search, const plat::FindEntry& entry, bool forMarking,
                       TossedMessage& m, std::string& bytes) {
    if (entry.size < static_cast<int64_t>(kMsgHeaderSize)) return false;
    plat::Access access = forMarking ? plat::Access::ReadWrite : plat::Access::Read;
    // Never through a link: the sent bit would go into the file it points to.
    int rc = plat::OpenListed(search, entry, m.file, access, plat::Share::DenyNone);
    // Held against writing: it is still read and packed; marking it fails later,
    // as the separate open for the mark would.
    if (rc == plat::kAccessDenied && access == plat::Access::ReadWrite && !plat::IsLink(m.path))
        rc = plat::OpenListed(search, entry, m.file, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk) return false;
    // The text is whatever follows the header, however long: one read of a byte more
    // than the search saw ends short at the end of the file; a file written since
    // reads on.
    size_t listed = static_cast<size_t>(entry.size);
    bytes.resize(listed + 1);
    size_t got = 0;
    bool read = plat::ReadOnce(m.file, bytes.data(), bytes.size(), got) == plat::kOk;
    // Runs only while the buffer came back full. With 1000 bytes listed, 1001 are asked for: 1000
    // received skips the loop, and 1001 means the file has grown, so another 16384 are added.
    while (read && got == bytes.size()) {
        size_t more = 0;
        bytes.resize(got + 16384);
        read = plat::ReadOnce(m.file, bytes.data() + got, bytes.size() - got, more) == plat::kOk;
        got += more;
        if (more == 0) break;
    }
    if (!read || got < kMsgHeaderSize) {
        (void)plat::Close(m.file); // read only: nothing of ours to lose
        return false;
    }
    m.header = DecodeMsgHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
    m.text.assign(bytes, kMsgHeaderSize, got - kMsgHeaderSize);
    // The starting point for the time limit in SetAttributeBits.
    m.readAt = plat::ElapsedMs();
    return true;
}

void TakeMessageInfo(const MsgHeader& header, const std::string& text) {
    MessageContext& mc = gRecord;
    // ApplyMessageKludges sets FlagsText only when there is a FLAGS line, so without this the
    // flags of the message before would remain.
    mc.FlagsText.clear();
    mc.Dest = FidoAddress{0, header.DestNet, header.DestNode, 0};
    mc.Orig = FidoAddress{header.OrigZone, header.OrigNet, header.OrigNode, 0};
    mc.TextEmpty = text.find_first_not_of('\0') == std::string::npos;
    ApplyMessageKludges(text);
}

void SetAttributeBits(const std::string& fileName, uint16_t bits) {
    plat::File f;
    plat::CheckIo(plat::OpenNoLink(f, fileName, plat::Access::ReadWrite, plat::Share::DenyNone));
    SetAttributeBits(f, bits);
    plat::CheckIo(plat::Close(f));
}

void SetAttributeBits(plat::File& f, uint16_t bits) {
    // The word as it is now: the mailer may have changed other bits meanwhile.
    uint8_t word[2];
    size_t got = 0;
    plat::CheckIo(plat::ReadAt(f, kAttributeOffset, word, 2, got));
    // A short read can come back without an error code, so the count is checked as well; otherwise
    // an undefined word would be written back.
    if (got != 2) plat::RuntimeErrorExit(plat::kReadError);
    // Bits are only added here, never cleared.
    PutU16(word, static_cast<uint16_t>(GetU16(word) | bits));
    plat::CheckIo(plat::WriteAt(f, kAttributeOffset, word, 2));
}

void SetAttributeBits(TossedMessage& m, uint16_t bits) {
    // Just read through this handle: the word as read goes back with one write.
    constexpr uint64_t kFreshMs = 100;
    // A message read at 5000 ms and marked at 5080 ms gets the word as read, with the new bits
    // added. Marked at 5150 ms, it is over the limit and the word is read from the file again.
    if (plat::ElapsedMs() - m.readAt > kFreshMs) return SetAttributeBits(m.file, bits);
    uint8_t word[2];
    PutU16(word, static_cast<uint16_t>(m.header.Attribute | bits));
    plat::CheckIo(plat::WriteAt(m.file, kAttributeOffset, word, 2));
}

std::string NextMessageName() {
    return NextMessageName(gRecord.NetmailFolder);
}

// Only proposes a name and creates nothing; a clash is settled when the message is placed.
// HighestNumber is kept one below the number handed out. If the folder's highest is 12, the first
// call gives 13.MSG and leaves 12, and the next makes it 13 and gives 14.MSG without another
// search.
std::string NextMessageName(const std::string& netmailFolder) {
    MessageContext& mc = gRecord;
    std::string folder = FolderWithSeparator(netmailFolder);
    if (mc.HighestNumber == 0)
        mc.HighestNumber = HighestNumberInFolder(folder);
    else
        ++mc.HighestNumber; // 65535 wraps to 0: the next number is 1 again
    // Computed in a wider type than HighestNumber, so 65535 + 1 is seen as 65536 below and does
    // not wrap.
    unsigned number = mc.HighestNumber + 1u;
    if (number > kHighestMessageNumber) {
        // A folder that holds 65535.MSG goes on with the lowest numbers.
        number = 1;
        mc.HighestNumber = 0;
    }
    return MessagePath(folder, number);
}

void ResetAttributes() {
    gRecord.Attributes = 0;
    gRecord.FlagsText.clear();
}

void AddAttributes(uint16_t bits) {
    gRecord.Attributes |= bits;
}

void SetMessageAddresses(const FidoAddress& orig, const FidoAddress& dest) {
    gRecord.Orig = orig;
    gRecord.Dest = dest;
}

void SetMessageFlags(const std::string& flags) {
    gRecord.FlagsText = flags;
}

void CreateMessage() {
    MessageContext& mc = gRecord;
    // A message that was begun but not closed is dropped, as the record has room for one open
    // file.
    plat::DiscardNewFile(mc.MessageFile);
    // The name planned for this message. PlaceMessage changes it if the number has been taken by
    // then.
    mc.CreatedName = NextMessageName();
    plat::CheckIo(plat::BeginNewFile(mc.MessageFile, mc.CreatedName));
}

std::string MessageDateText(const plat::DateTime& t) {
    // built in place: the toss dates every message it packs
    std::string text = DayMonthText(t.day, t.month);
    text += ' ';
    text += TwoDigits(t.year % 100);
    text += "  ";
    text += TwoDigits(t.hour);
    text += ':';
    text += TwoDigits(t.minute);
    text += ':';
    text += TwoDigits(t.second);
    return text;
}

// Eight characters: the time in seconds as hex, with the first digit replaced by a character that
// moves on at each call. With seconds 0x12345678 and MsgIdChar '9', the result is "a2345678". Up
// to 36 calls within one second thus give different serials.
std::string NextMsgIdSerial() {
    MessageContext& mc = gRecord;
    mc.MsgIdChar = NextMsgIdChar(mc.MsgIdChar);
    plat::DateTime now = plat::Now();
    uint32_t seconds = static_cast<uint32_t>(
        DateToSeconds(now.second, now.minute, now.hour, now.day, now.month, now.year));
    static const char digits[] = "0123456789ABCDEF";
    std::string serial(8, '0');
    // Filled from the right, since the lowest four bits are the last digit.
    for (int i = 7; i >= 0; --i) {
        serial[static_cast<size_t>(i)] = digits[seconds & 0xF];
        seconds >>= 4;
    }
    serial[0] = mc.MsgIdChar;
    return serial;
}

// Needs the file opened by CreateMessage, and must come before the text, because it writes the
// header at the start of the message. The kludges follow in the same write.
void WriteMessageHeader(const std::string& from, const std::string& to,
                        const std::string& subject) {
    MessageContext& mc = gRecord;
    MsgHeader h;
    h.FromUser = from;
    h.ToUser = to;
    h.Subject = subject;
    h.DateTime = MessageDateText(plat::Now());
    // The points are not put into the header words here; they go out as TOPT and FMPT lines below,
    // where ApplyMessageKludges finds them again.
    h.DestNode = mc.Dest.Node;
    h.OrigNode = mc.Orig.Node;
    h.OrigNet = mc.Orig.Net;
    h.DestNet = mc.Dest.Net;
    h.DestZone = mc.Dest.Zone;
    h.OrigZone = mc.Orig.Zone;
    h.Attribute = mc.Attributes;

    std::string out(kMsgHeaderSize, '\0');
    EncodeMsgHeader(h, reinterpret_cast<uint8_t*>(out.data()));
    std::string serial = mc.MsgIdSerialProvider ? mc.MsgIdSerialProvider() : NextMsgIdSerial();
    out += "\x01MSGID: " + FormatAddress(mc.Orig) + " " + serial + "\r\n";
    out += "\x01INTL " + FormatAddress3D(mc.Dest) + " " + FormatAddress3D(mc.Orig) + "\r\n";
    // A point of 0 means no point, so no line is written for it.
    if (mc.Dest.Point != 0) out += "\x01TOPT " + std::to_string(mc.Dest.Point) + "\r\n";
    if (mc.Orig.Point != 0) out += "\001FMPT " + std::to_string(mc.Orig.Point) + "\r\n";
    out += "\x01PID: " + mc.PidName + " " + mc.PidVersion + "\r\n";
    if (!mc.FlagsText.empty()) out += "\001FLAGS " + mc.FlagsText + "\r\n";
    plat::CheckIo(plat::Write(mc.MessageFile.file, out.data(), out.size()));
}

void WriteMessageLine(const std::string& text) {
    std::string line = text + "\r\n";
    plat::CheckIo(plat::Write(gRecord.MessageFile.file, line.data(), line.size()));
}

void WriteMessageBytes(const std::string& bytes) {
    plat::CheckIo(plat::Write(gRecord.MessageFile.file, bytes.data(), bytes.size()));
}

void DiscardMessage() {
    plat::DiscardNewFile(gRecord.MessageFile);
}

namespace {

void PlaceMessage(bool sync) {
    MessageContext& mc = gRecord;
    // Closing with no message open does nothing, so a close after DiscardMessage has no effect.
    if (!mc.MessageFile.IsOpen()) return;
    // The toss takes messages newer than its stamp: the time is when it appears.
    plat::CheckIo(plat::StampNow(mc.MessageFile.file));
    std::string folder = FolderWithSeparator(mc.NetmailFolder);
    std::string name = mc.CreatedName;
    // The number in CreatedName, because NextMessageName leaves HighestNumber one below it.
    unsigned number = mc.HighestNumber + 1u;
    // Every number of the folder is tried once before giving up.
    for (unsigned tries = 0; tries < kHighestMessageNumber; ++tries) {
        plat::File placed;
        int rc = sync ? plat::PlaceNewFile(mc.MessageFile, name)
                      : plat::PlaceNewFileUnsynced(mc.MessageFile, name, placed);
        if (rc == plat::kOk) {
            mc.CreatedName = name;
            if (!sync) mc.Unsynced.push_back(std::move(placed));
            return;
        }
        int64_t size = 0;
        // Only a refusal with a file really present under that name means the number is taken.
        // Other errors end here, as a different number would not help.
        if (rc != plat::kAccessDenied || plat::QueryPathSize(name, size) != plat::kOk)
            plat::RuntimeErrorExit(rc);
        // Taken by a message the mailer or another node wrote meanwhile.
        number = number % kHighestMessageNumber + 1;
        mc.HighestNumber = static_cast<uint16_t>(number - 1);
        name = MessagePath(folder, number);
    }
    // Reached when all 65535 numbers were found taken.
    plat::RuntimeErrorExit(plat::kAccessDenied);
}

} // namespace

void CloseMessage() {
    PlaceMessage(true);
}

void CloseMessageUnsynced() {
    // Syncing before the new message is added keeps the list, and with it the number of open
    // files, at 256 or fewer.
    if (gRecord.Unsynced.size() >= kUnsyncedMax) SyncMessages();
    PlaceMessage(false);
}

void SyncMessages() {
    MessageContext& mc = gRecord;
    // The sync needs a folder it can name, so an empty one becomes "."; for building file names
    // the empty string is enough.
    std::string folder = mc.NetmailFolder.empty() ? std::string(".") : mc.NetmailFolder;
    plat::CheckIo(plat::SyncPlacedFiles(mc.Unsynced, folder));
}
