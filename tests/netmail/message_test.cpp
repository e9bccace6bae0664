/*
 * Exercises choosing a name for, writing, reading back and patching stored netmail messages in
 * scratch folders. The code under test works on one process-wide message context: the tests put
 * folder, addresses, flags and program name into it, then create a message, write header and lines
 * and close it, and the reading functions put what they find in the file back into the same
 * context. Folder and addresses must therefore stand in the context before a message is created,
 * and a reset separates the tests. Files are compared as raw bytes against a 190-byte header
 * followed by text.
 */
#include "netmail/message.h"
#include "netmail/netmail_fixture.h"

#include "platform/runtime.h"
#include "support/calendar.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace netmailfix;

namespace {

// The context outlives a test, with its cached highest number, attributes and serial character, so
// it is reset on both sides: before, to start from known values, and after, to leave nothing to
// other tests in the same process.
class MessageTest : public ::testing::Test {
  protected:
    testkit::ScratchDir dir;
    void SetUp() override { ResetMessageContext(); }
    void TearDown() override { ResetMessageContext(); }

    // Returns the full path, ready for the reading functions. Names such as "net/1.MSG" count on
    // WriteFile making the folder, since their tests don't make it themselves.
    std::string Put(const std::string& name, const std::string& bytes) {
        testkit::WriteFile(dir / name, bytes);
        return dir / name;
    }
};

// Compares the formatted addresses, so a mismatch prints two readable addresses instead of four
// separate numbers.
void ExpectAddress(const FidoAddress& a, uint16_t zone, uint16_t net, uint16_t node,
                   uint16_t point) {
    EXPECT_EQ(FormatAddress(a), FormatAddress(FidoAddress{zone, net, node, point}));
}

// The last seven of the eight hex digits of the time in seconds: 12345678 gives "2345678". The
// first digit is dropped because the serial has its cycling character in that place.
std::string ExpectedSerialTail(const plat::DateTime& t) {
    uint32_t s =
        static_cast<uint32_t>(DateToSeconds(t.second, t.minute, t.hour, t.day, t.month, t.year));
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", s);
    return std::string(buf + 1);
}

} // namespace

TEST_F(MessageTest, InitialValues) {
    const MessageContext& mc = MutableMessageContext();
    EXPECT_EQ(mc.NetmailFolder, "");
    EXPECT_EQ(mc.Attributes, 0);
    EXPECT_EQ(mc.HighestNumber, 0);
    // '/' comes just before '0' in ASCII, and the first serial after a reset starts with '0'.
    EXPECT_EQ(mc.MsgIdChar, '/');
    EXPECT_FALSE(mc.TextEmpty);
    // The default provider can be called and answers with an empty password, so callers need not
    // set one first.
    EXPECT_EQ(mc.PasswordProvider(FidoAddress{2, 240, 1, 0}), "");
    EXPECT_FALSE(mc.MessageFile.IsOpen());
}

TEST_F(MessageTest, NextNameCountsFromTheHighestNumberAndCaches) {
    // Only 1 and 7 count here: README is no number, 70000 is beyond 65535 and 3.TXT has another
    // extension. The lower-case extension of 7.msg does count, which makes 8 the next number.
    for (const char* name : {"1.MSG", "7.msg", "README.MSG", "70000.MSG", "3.TXT"})
        Put(std::string("net/") + name, "x");
    MutableMessageContext().NetmailFolder = dir / "net";
    EXPECT_EQ(NextMessageName(), dir / "net/8.MSG");
    // The field holds the highest number found by the scan, not the 8 just handed out, yet the
    // next call still moves on to 9.
    EXPECT_EQ(gMessageContext.HighestNumber, 7);
    // 8.MSG was never written; the cache goes on regardless, even in another folder.
    EXPECT_EQ(NextMessageName(), dir / "net/9.MSG");
    // This folder doesn't exist, so 10 can only come from the cache. Its trailing slash must not
    // be doubled in the name.
    MutableMessageContext().NetmailFolder = dir / "other/";
    EXPECT_EQ(NextMessageName(), dir / "other/10.MSG");
}

TEST_F(MessageTest, OnlyMessageNumbersCountAsNumbers) {
    // Leading zeros are fine, so 00000012 is 12 and 13 follows. 65535 has no successor, which
    // leads back to the first free number, 1. The other names count as no message at all, as in an
    // empty folder.
    const std::pair<const char*, const char*> cases[] = {
        {"00000012.MSG", "13.MSG"}, {"65535.MSG", "1.MSG"}, {"123456789012345.MSG", "1.MSG"},
        {"12a.MSG", "1.MSG"},       {"0.MSG", "1.MSG"},     {".MSG", "1.MSG"},
    };
    for (const auto& [existing, next] : cases) {
        SCOPED_TRACE(existing);
        testkit::ScratchDir folder;
        testkit::WriteFile(folder / existing, "x");
        // Without this the 12 cached by the first case would be carried on and the later folders
        // would not be scanned.
        ResetMessageContext();
        MutableMessageContext().NetmailFolder = folder.path;
        EXPECT_EQ(NextMessageName(), folder / next);
    }
}

// A highest number of 0 also means "not scanned yet". While the folder is empty each call scans
// again and offers 1.MSG again, until a message is there to be found.
TEST_F(MessageTest, EmptyFolderRescansUntilItHoldsAMessage) {
    testkit::MakeDirs(dir / "net");
    MutableMessageContext().NetmailFolder = dir / "net";
    EXPECT_EQ(NextMessageName(), dir / "net/1.MSG");
    EXPECT_EQ(NextMessageName(), dir / "net/1.MSG");
    Put("net/1.MSG", "x");
    EXPECT_EQ(NextMessageName(), dir / "net/2.MSG");
}

TEST_F(MessageTest, DosFolderGetsBackslash) {
    // Drive N: is mapped to the scratch folder through the environment, which must be set before
    // the scan. NETMAIL then finds the lower-case netmail/4.msg, while the returned name keeps its
    // DOS form.
    setenv("KVX_DRIVE_N", dir.path.c_str(), 1);
    Put("netmail/4.msg", "x");
    MutableMessageContext().NetmailFolder = "N:\\NETMAIL";
    EXPECT_EQ(NextMessageName(), "N:\\NETMAIL\\5.MSG");
    // The environment isn't part of the context, so the reset in TearDown would leave the mapping
    // in place.
    unsetenv("KVX_DRIVE_N");
}

TEST_F(MessageTest, CreateMessageNeverReplacesAnExistingMessage) {
    Put("net/1.MSG", "one");
    MutableMessageContext().NetmailFolder = dir / "net";
    EXPECT_EQ(NextMessageName(), dir / "net/2.MSG");
    // Written by the mailer after the scan: the cache points at them next.
    Put("net/3.MSG", "three");
    Put("net/4.MSG", "four");
    // The scan found 1 and handed out 2, so the cache goes on with 3. Both 3 and 4 exist by now
    // and are passed over, and 5 is created; the unused 2 is not gone back to.
    CreateMessage();
    CloseMessage();
    EXPECT_EQ(gMessageContext.CreatedName, dir / "net/5.MSG");
    EXPECT_EQ(testkit::ReadFile(dir / "net/3.MSG"), "three");
    EXPECT_EQ(testkit::ReadFile(dir / "net/4.MSG"), "four");
    CreateMessage();
    CloseMessage();
    EXPECT_EQ(gMessageContext.CreatedName, dir / "net/6.MSG");
}

// 65535.MSG is the last number used; after it numbering starts at the first free one.
TEST_F(MessageTest, NumberPast65535GoesOnWithTheFirstFreeNumber) {
    Put("net/65534.MSG", "last but one");
    Put("net/1.MSG", "first");
    MutableMessageContext().NetmailFolder = dir / "net";
    std::vector<std::string> created;
    for (int i = 0; i < 3; ++i) {
        CreateMessage();
        CloseMessage();
        created.push_back(gMessageContext.CreatedName);
    }
    // The highest number is 65534, so 65535 comes first. Then the search starts from the bottom: 1
    // is taken, 2 is free, and 3 follows.
    EXPECT_EQ(created, (std::vector<std::string>{dir / "net/65535.MSG", dir / "net/2.MSG",
                                                 dir / "net/3.MSG"}));
    EXPECT_EQ(testkit::ReadFile(dir / "net/1.MSG"), "first");
    EXPECT_EQ(testkit::ReadFile(dir / "net/65534.MSG"), "last but one");
}

TEST_F(MessageTest, CreateInMissingFolderIsAnIoError) {
    // The folder is deliberately not made: creating a message must report the missing path and not
    // make the folder.
    MutableMessageContext().NetmailFolder = dir / "missing";
    EXPECT_EQ(ErrorCodeOf([] { CreateMessage(); }), plat::kPathNotFound);
}

TEST_F(MessageTest, WritesHeaderAndKludgesInOrder) {
    MessageContext& mc = MutableMessageContext();
    mc.NetmailFolder = dir / "net";
    testkit::MakeDirs(mc.NetmailFolder);
    mc.PidName = "KVXUTiL";
    mc.PidVersion = "1.0g13\xFD";
    mc.Orig = FidoAddress{2, 240, 5, 7};
    mc.Dest = FidoAddress{2, 240, 1, 0};
    ResetAttributes();
    // The bits add up: private 0x0001 and local 0x0100 give the 0x0101 expected in the header
    // below.
    AddAttributes(kMsgPrivate);
    AddAttributes(kMsgLocal);
    mc.FlagsText = "DIR KFS";

    // The header date and the serial both come from the clock, so the time is taken on both sides
    // of the writing and either one is accepted.
    plat::DateTime before = plat::Now();
    CreateMessage();
    WriteMessageHeader("Joe Sysop", "Boss", "Hello");
    WriteMessageLine("First line");
    WriteMessageLine("");
    CloseMessage();
    plat::DateTime after = plat::Now();

    std::string file = testkit::ReadFile(mc.CreatedName);
    ASSERT_GT(file.size(), 190u);
    // The sender's point 7 is not set in the expected header, because it travels in the FMPT line.
    StoredMessage m;
    m.from = "Joe Sysop";
    m.to = "Boss";
    m.subject = "Hello";
    m.destNode = 1;
    m.origNode = 5;
    m.origNet = 240;
    m.destNet = 240;
    m.destZone = 2;
    m.origZone = 2;
    m.attribute = 0x0101;
    m.date = MessageDateText(before);
    std::string header = StoredMessageBytes(m);
    // If the second turned between taking the time and writing the header, the date matches the
    // later time instead.
    if (file.substr(0, 190) != header) {
        m.date = MessageDateText(after);
        header = StoredMessageBytes(m);
    }
    EXPECT_EQ(file.substr(0, 190), header);

    const std::string msgid = "\x01MSGID: 2:240/5.7 ";
    ASSERT_EQ(file.substr(190, msgid.size()), msgid);
    std::string serial = file.substr(190 + msgid.size(), 8);
    EXPECT_EQ(serial[0], '0');
    EXPECT_TRUE(serial.substr(1) == ExpectedSerialTail(before) ||
                serial.substr(1) == ExpectedSerialTail(after))
        << serial;
    // The comparison runs to the end of the file, so it also proves that nothing follows the last
    // line and that an empty line is written as a bare line end. FMPT and FLAGS are spelled with
    // \001 because F is a hex digit and \x01F would be read as one character.
    EXPECT_EQ(file.substr(190 + msgid.size() + 8), "\r\n\x01INTL 2:240/1 2:240/5\r\n"
                                                   "\001FMPT 7\r\n"
                                                   "\x01PID: KVXUTiL 1.0g13\xFD\r\n"
                                                   "\001FLAGS DIR KFS\r\n"
                                                   "First line\r\n\r\n");
}

// The sender has no point and no flags are set, so FMPT and FLAGS must be missing, while the
// destination's point 4 brings a TOPT line. Of 40 and 80 characters, 36 and 72 are kept; a name of
// exactly 36 fills its field without a NUL.
TEST_F(MessageTest, PointDestinationGetsToptAndLongFieldsAreCut) {
    MessageContext& mc = MutableMessageContext();
    mc.NetmailFolder = dir.path;
    mc.Orig = FidoAddress{2, 240, 1, 0};
    mc.Dest = FidoAddress{1, 100, 3, 4};
    std::string from40(40, 'F');
    std::string to36(36, 'T');
    std::string subject80(80, 'S');
    CreateMessage();
    WriteMessageHeader(from40, to36, subject80);
    CloseMessage();
    std::string file = testkit::ReadFile(mc.CreatedName);
    EXPECT_EQ(file.substr(0, 36), std::string(36, 'F'));
    EXPECT_EQ(file.substr(36, 36), to36);
    EXPECT_EQ(file.substr(72, 72), std::string(72, 'S'));
    EXPECT_EQ(WordAt(file, 176), 1); // DestZone
    EXPECT_EQ(WordAt(file, 180), 0); // DestPoint: carried by TOPT
    // Program name and version are empty here, which leaves the PID line with just its two
    // separating spaces.
    EXPECT_NE(file.find("\x01INTL 1:100/3 2:240/1\r\n\x01TOPT 4\r\n\x01PID:  \r\n"),
              std::string::npos);
    EXPECT_EQ(file.find("FMPT"), std::string::npos);
    EXPECT_EQ(file.find("FLAGS"), std::string::npos);
    EXPECT_EQ(ReadFromUser(mc.CreatedName), std::string(36, 'F'));
    EXPECT_EQ(ReadToUser(mc.CreatedName), to36);
    EXPECT_EQ(ReadSubject(mc.CreatedName), std::string(72, 'S'));
}

TEST_F(MessageTest, WrittenMessageReadsBack) {
    MessageContext& mc = MutableMessageContext();
    mc.NetmailFolder = dir.path;
    mc.Orig = FidoAddress{2, 240, 5, 7};
    mc.Dest = FidoAddress{1, 100, 3, 4};
    mc.FlagsText = "IMM";
    CreateMessage();
    WriteMessageHeader("A", "B", "C");
    CloseMessage();
    // Cleared so that the values checked below can only come from the file.
    mc.Orig = mc.Dest = FidoAddress{};
    mc.FlagsText.clear();
    ReadMessageInfo(mc.CreatedName);
    ExpectAddress(mc.Orig, 2, 240, 5, 7);
    ExpectAddress(mc.Dest, 1, 100, 3, 4);
    EXPECT_EQ(mc.FlagsText, "IMM");
    // The body has no line of its own, but the kludge lines are text too.
    EXPECT_FALSE(mc.TextEmpty);
}

TEST_F(MessageTest, MsgIdSerialCharacterCycles) {
    std::string chars;
    // 37 calls are one more than the 36 characters of the cycle, so the last one shows the return
    // to '0'.
    for (int i = 0; i < 37; ++i) chars += NextMsgIdSerial()[0];
    EXPECT_EQ(chars, "0123456789abcdefghijklmnopqrstuvwxyz0");
}

TEST_F(MessageTest, DateText) {
    plat::DateTime t{.year = 1997, .month = 3, .day = 5, .hour = 9, .minute = 7, .second = 3};
    EXPECT_EQ(MessageDateText(t), "05 Mar 97  09:07:03");
    t.year = 2026;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    EXPECT_EQ(MessageDateText(t), "31 Dec 26  23:07:03");
}

// The flags default to "before", the value put into the context ahead of each read: a message
// without a FLAGS line must leave it alone, while an empty FLAGS line must clear it.
struct KludgeCase {
    const char* what;
    std::string text;
    FidoAddress orig, dest;
    std::string flags = "before";
};

TEST_F(MessageTest, KludgeRules) {
    // Header of every case: from 1:100/3, to net 240 node 1.
    const KludgeCase cases[] = {
        {"INTL, MSGID and FMPT",
         "\x01INTL 2:240/1 1:100/3\r\x01MSGID: 1:100/3.4 1234abcd\r\x01"
         "FMPT 9\rHi\r",
         {1, 100, 3, 9},
         {2, 240, 1, 0}},
        {"INTL and MSGID with point",
         "\x01INTL 2:240/1 1:100/3\r\x01MSGID: 1:100/3.4 1234abcd\rHi\r",
         {1, 100, 3, 4},
         {2, 240, 1, 0}},
        {"MSGID only gives the destination zone",
         "\x01MSGID: 1:100/3 1234abcd\rHi\r",
         {1, 100, 3, 0},
         {1, 240, 1, 0}},
        {"no kludges", "Just text\r", {1, 100, 3, 0}, {0, 240, 1, 0}},
        {"INTL applies before an earlier MSGID",
         "\x01MSGID: 3:333/33 1\r\x01INTL 2:240/1 1:100/3\r",
         {3, 333, 33, 0},
         {2, 240, 1, 0}},
        {"TOPT, FLAGS and marks inside a line",
         "x \x01INTL 2:240/1 1:100/7 y\x01TOPT  12\r\x01"
         "FLAGS  DIR KFS\r\nz",
         {1, 100, 7, 0},
         {2, 240, 1, 12},
         "DIR KFS"},
        {"keywords are case-sensitive",
         "\x01intl 5:5/5 6:6/6\r\x01"
         "fmpt 3\r",
         {1, 100, 3, 0},
         {0, 240, 1, 0}},
        {"points that are not numbers, or too large",
         "\x01TOPT x\r\x01"
         "FMPT 70000\r",
         {1, 100, 3, 4464},
         {0, 240, 1, 0}},
        {"INTL without digits", "\x01INTL abc\r", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"MSGID without an address", "\x01MSGID: \r\nbody", {0, 0, 0, 0}, {0, 240, 1, 0}},
        {"INTL mark at the very end", "text\x01INTL", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"MSGID mark at the very end", "text\x01MSGID:", {0, 0, 0, 0}, {0, 240, 1, 0}},
        {"TOPT mark at the very end", "text\x01TOPT", {1, 100, 3, 0}, {0, 240, 1, 0}},
        {"FMPT mark at the very end",
         "text\x01"
         "FMPT",
         {1, 100, 3, 0},
         {0, 240, 1, 0}},
        {"FLAGS mark at the very end",
         "text\x01"
         "FLAGS",
         {1, 100, 3, 0},
         {0, 240, 1, 0},
         ""},
        {"FLAGS to the end of the text", "\001FLAGS   CRA", {1, 100, 3, 0}, {0, 240, 1, 0}, "CRA"},
    };
    // The cases fix an order that doesn't depend on where the lines stand: INTL sets both
    // addresses, MSGID then replaces the sender, and FMPT has the last word on its point, so 9
    // wins over the 4 in MSGID. Without INTL the destination's zone is that of MSGID, or 0 without
    // either. A point wraps at 16 bits: 70000 - 65536 = 4464.
    for (const KludgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        StoredMessage m;
        m.origZone = 1;
        m.origNet = 100;
        m.origNode = 3;
        m.destNet = 240;
        m.destNode = 1;
        m.destZone = 9; // never read
        // The point fields of the header are filled with 8, which no case expects: points come
        // from the kludges alone.
        m.destPoint = 8;
        m.origPoint = 8;
        m.text = c.text;
        std::string path = Put("k.msg", StoredMessageBytes(m));
        MutableMessageContext().FlagsText = "before";
        ReadMessageInfo(path);
        ExpectAddress(gMessageContext.Orig, c.orig.Zone, c.orig.Net, c.orig.Node, c.orig.Point);
        ExpectAddress(gMessageContext.Dest, c.dest.Zone, c.dest.Net, c.dest.Node, c.dest.Point);
        EXPECT_EQ(gMessageContext.FlagsText, c.flags);
    }
}

TEST_F(MessageTest, TextEmpty) {
    // Text made up of NULs counts as empty, but a single space doesn't, nor does a letter behind a
    // NUL, so the check must look past the first NUL.
    const std::pair<std::string, bool> cases[] = {
        {"", true}, {std::string(3, '\0'), true}, {" ", false}, {std::string("\0a", 2), false}};
    for (const auto& [text, empty] : cases) {
        StoredMessage m;
        m.text = text;
        ReadMessageInfo(Put("e.msg", StoredMessageBytes(m)));
        EXPECT_EQ(gMessageContext.TextEmpty, empty) << text.size();
    }
}

TEST_F(MessageTest, ShortOrMissingFilesEndTheRunWithAnIoError) {
    // 189 is one byte short of a header. The subject ends at 72 + 72 = 144 and the attribute word
    // at 186 + 2 = 188, so with 189 bytes these two can still be read while reading the whole
    // message fails.
    for (size_t size : {0u, 100u, 189u}) {
        SCOPED_TRACE(size);
        std::string path = Put("short.msg", std::string(size, 'A'));
        EXPECT_EQ(ErrorCodeOf([&] { ReadMessageInfo(path); }), plat::kReadError);
        EXPECT_EQ(ErrorCodeOf([&] { ReadSubject(path); }), size >= 144 ? 0 : plat::kReadError);
        EXPECT_EQ(ErrorCodeOf([&] { ReadAttribute(path); }), size >= 188 ? 0 : plat::kReadError);
        // A file that ends before the attribute word must be refused without being extended or
        // altered.
        if (size < 188) {
            EXPECT_EQ(ErrorCodeOf([&] { SetAttributeBits(path, kMsgSent); }), plat::kReadError);
            EXPECT_EQ(testkit::ReadFile(path), std::string(size, 'A'));
        }
    }
    EXPECT_EQ(ErrorCodeOf([&] { ReadMessageInfo(dir / "none.msg"); }), plat::kFileNotFound);
    EXPECT_EQ(ErrorCodeOf([&] { ReadFromUser(dir / "none.msg"); }), plat::kFileNotFound);
}

TEST_F(MessageTest, FieldsReadUpToTheirFirstNul) {
    StoredMessage m;
    // The length is given so that the string keeps its NUL and the junk behind it, which the
    // reader must cut off.
    m.from = std::string("Joe\0junk", 8);
    m.to = std::string(36, 'T'); // fills the field; the subject follows without a NUL
    m.subject = "C:\\OUT\\A.ZIP";
    m.attribute = 0x1234;
    std::string path = Put("f.msg", StoredMessageBytes(m));
    EXPECT_EQ(ReadFromUser(path), "Joe");
    EXPECT_EQ(ReadToUser(path), std::string(36, 'T'));
    EXPECT_EQ(ReadSubject(path), "C:\\OUT\\A.ZIP");
    EXPECT_EQ(ReadAttribute(path), 0x1234);
}

TEST_F(MessageTest, SetAttributeBitsRewritesOnlyTheAttributeWord) {
    StoredMessage m;
    m.attribute = kMsgFileAttached | kMsgLocal;
    m.text = "Body\r" + std::string(2, '\0');
    std::string original = StoredMessageBytes(m);
    std::string path = Put("a.msg", original);
    SetAttributeBits(path, kMsgSent);
    std::string now = testkit::ReadFile(path);
    EXPECT_EQ(ReadAttribute(path), kMsgFileAttached | kMsgLocal | kMsgSent);
    // Same size and equal bytes on both sides of offsets 186 and 187 show that the word was
    // rewritten in place, with its earlier bits kept.
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(now.substr(0, 186), original.substr(0, 186));
    EXPECT_EQ(now.substr(188), original.substr(188));
}
