// A stored message (*.MSG) as another system or a sysop's editor may leave it:
// the 190-byte header, the kludge lines of its text, and its subject as the toss
// reads it for flow and request entries and for the log.
#include "fuzzkit.h"

#include "netmail/flowfile.h"
#include "netmail/message.h"

#include <cstring>

namespace {

// The fields the readers fill (the context's open message is not copied).
MessageContext Snapshot() {
    MessageContext c;
    c.Orig = gMessageContext.Orig;
    c.Dest = gMessageContext.Dest;
    c.FlagsText = gMessageContext.FlagsText;
    c.TextEmpty = gMessageContext.TextEmpty;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string msg = fuzzkit::InScratch("1.MSG");
    fuzzkit::WriteFile("1.MSG", std::string(reinterpret_cast<const char*>(data), size));

    // The reader of the other commands (whose callers clear FLAGS first: it keeps
    // FlagsText when the message has none), then the toss's own, which clears it
    // itself: the same message gives the same origin, destination, FLAGS and emptiness.
    ResetMessageContext();
    int rc = fuzzkit::Guarded([&] { ReadMessageInfo(msg); });
    // Only a message shorter than its header ends the run.
    FUZZ_CHECK((rc != 0) == (size < kMsgHeaderSize));
    const MessageContext info = Snapshot();

    ResetMessageContext();
    SetMessageFlags("KFS");
    plat::Search search;
    plat::FindEntry entry;
    FUZZ_CHECK(plat::FindFirst(search, fuzzkit::InScratch("*.MSG"), 0, entry) == plat::kOk);
    TossedMessage tossed;
    tossed.path = msg;
    std::string buffer;
    bool read = ReadTossedMessage(search, entry, true, tossed, buffer);
    plat::FindClose(search);
    FUZZ_CHECK(read == (size >= kMsgHeaderSize));
    if (!read) return 0;
    (void)plat::Close(tossed.file); // read only: nothing of ours to lose
    FUZZ_CHECK(tossed.text.size() == size - kMsgHeaderSize &&
               std::memcmp(tossed.text.data(), data + kMsgHeaderSize, tossed.text.size()) == 0);
    TakeMessageInfo(tossed.header, tossed.text);
    const MessageContext& mc = gMessageContext;
    FUZZ_CHECK(SameAddress(mc.Orig, info.Orig) && SameAddress(mc.Dest, info.Dest));
    FUZZ_CHECK(mc.FlagsText == info.FlagsText && mc.TextEmpty == info.TextEmpty);
    FUZZ_CHECK(mc.FlagsText.size() <= 255);

    // The header fields, each cut before its first NUL and within its size.
    FUZZ_CHECK(ReadFromUser(msg).size() < kMsgNameSize + 1);
    FUZZ_CHECK(ReadToUser(msg).size() < kMsgNameSize + 1);
    std::string subject = ReadSubject(msg);
    FUZZ_CHECK(subject.size() <= kMsgSubjectSize && subject.find('\0') == std::string::npos);
    uint16_t attribute = ReadAttribute(msg);

    // Flow and request entries: none empty or a bare prefix, none holding a line
    // end, each one file with at most its request password.
    for (const char* prefix : {"", "#", "^"}) {
        for (const std::string& flowEntry : FlowEntries(subject, prefix)) {
            FUZZ_CHECK(flowEntry.size() > std::strlen(prefix));
            FUZZ_CHECK(flowEntry.compare(0, std::strlen(prefix), prefix) == 0);
            FUZZ_CHECK(flowEntry.find_first_of("\r\n") == std::string::npos);
            size_t blank = flowEntry.find(' ');
            FUZZ_CHECK(blank == std::string::npos ||
                       (flowEntry[blank + 1] == '!' &&
                        flowEntry.find(' ', blank + 1) == std::string::npos));
        }
    }
    // No word of the subject that begins with "!" reaches the log, whatever
    // whitespace stands before it, and no line end splits the log line.
    std::string shown = WithoutPasswords(subject);
    FUZZ_CHECK(shown.find_first_of("\r\n") == std::string::npos);
    for (size_t i = 0; i < shown.size(); ++i)
        FUZZ_CHECK(shown[i] != '!' || (i > 0 && static_cast<unsigned char>(shown[i - 1]) > ' '));

    // Encoded and decoded again, the header gives the same texts (each up to its
    // first NUL) and the same words, byte for byte.
    MsgHeader h = DecodeMsgHeader(data);
    FUZZ_CHECK(h.Attribute == attribute);
    FUZZ_CHECK(h.Subject == subject);
    uint8_t again[kMsgHeaderSize];
    EncodeMsgHeader(h, again);
    MsgHeader back = DecodeMsgHeader(again);
    FUZZ_CHECK(back.FromUser == h.FromUser && back.ToUser == h.ToUser &&
               back.Subject == h.Subject && back.DateTime == h.DateTime);
    constexpr size_t kWords = kMsgHeaderSize - 2 * 13;
    FUZZ_CHECK(std::memcmp(again + kWords, data + kWords, kMsgHeaderSize - kWords) == 0);

    // The sent bit is set by rewriting the attribute word alone.
    SetAttributeBits(msg, kMsgSent);
    std::string after = fuzzkit::ReadFile("1.MSG");
    FUZZ_CHECK(after.size() == size);
    FUZZ_CHECK(ReadAttribute(msg) == (attribute | kMsgSent));
    FUZZ_CHECK(std::memcmp(after.data(), data, 186) == 0);
    FUZZ_CHECK(std::memcmp(after.data() + 188, data + 188, size - 188) == 0);
    return 0;
}
