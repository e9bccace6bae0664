// A stored message (*.MSG) as another system or a sysop's editor may leave it:
// the 190-byte header, the kludge lines of its text, and its subject as the toss
// reads it for flow and request entries and for the log.
#include "fuzzkit.h"

#include "netmail/message.h"
#include "netmail/toss.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string msg = fuzzkit::InScratch("1.MSG");
    fuzzkit::WriteFile("1.MSG", std::string(reinterpret_cast<const char*>(data), size));

    ResetMessageContext();
    int rc = fuzzkit::Guarded([&] { ReadMessageInfo(msg); });
    // Only a message shorter than its header ends the run.
    FUZZ_CHECK((rc != 0) == (size < kMsgHeaderSize));
    if (size < kMsgHeaderSize) return 0;
    FUZZ_CHECK(gMessageContext.FlagsText.size() <= 255);

    // The header fields, each cut before its first NUL and within its size.
    FUZZ_CHECK(ReadFromUser(msg).size() < kMsgNameSize + 1);
    FUZZ_CHECK(ReadToUser(msg).size() < kMsgNameSize + 1);
    std::string subject = ReadSubject(msg);
    FUZZ_CHECK(subject.size() <= kMsgSubjectSize && subject.find('\0') == std::string::npos);
    uint16_t attribute = ReadAttribute(msg);

    // Flow and request entries: none empty, each one file with at most its request
    // password. (A subject that is only the prefix, "#" or "^", still gives a bare
    // prefix as an entry.)
    for (const char* prefix : {"", "#", "^"}) {
        for (const std::string& entry : FlowEntries(subject, prefix)) {
            FUZZ_CHECK(!entry.empty());
            FUZZ_CHECK(entry.compare(0, std::strlen(prefix), prefix) == 0);
            size_t blank = entry.find(' ');
            FUZZ_CHECK(
                blank == std::string::npos ||
                (entry[blank + 1] == '!' && entry.find(' ', blank + 1) == std::string::npos));
        }
    }
    // No word of the subject that begins with "!" reaches the log.
    std::string shown = " " + WithoutPasswords(subject);
    FUZZ_CHECK(shown.find(" !") == std::string::npos);

    // Decoding and encoding the header gives its bytes back: the sent bit is set by
    // rewriting the header's words, which must not change anything else.
    MsgHeader h = DecodeMsgHeader(data);
    FUZZ_CHECK(h.Attribute == attribute);
    uint8_t again[kMsgHeaderSize];
    EncodeMsgHeader(h, again);
    FUZZ_CHECK(std::memcmp(again, data, kMsgHeaderSize) == 0);

    SetAttributeBits(msg, kMsgSent);
    std::string after = fuzzkit::ReadFile("1.MSG");
    FUZZ_CHECK(after.size() == size);
    FUZZ_CHECK(ReadAttribute(msg) == (attribute | kMsgSent));
    FUZZ_CHECK(std::memcmp(after.data(), data, 186) == 0);
    FUZZ_CHECK(std::memcmp(after.data() + 188, data + 188, size - 188) == 0);
    return 0;
}
