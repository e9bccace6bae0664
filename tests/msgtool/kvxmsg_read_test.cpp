// kvxmsg list and show end to end: columns in number order, the kludges' addresses,
// texts made harmless for the terminal, and files that are no messages: listed as
// damaged, shown within their own bytes, never a crash.
#include "msgtool/msgtool_fixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace msgfix;

namespace {

// A message from a point of another zone, with the kludges a tosser writes.
std::string FarMessage(const std::string& subject = "Greetings", const std::string& text = "") {
    netmailfix::StoredMessage s;
    s.from = "Far Sysop";
    s.to = "Joe Sysop";
    s.subject = subject;
    s.date = "05 Mar 97  09:07:03";
    s.origZone = 1, s.origNet = 105, s.origNode = 42;
    s.destZone = 2, s.destNet = 240, s.destNode = 5;
    s.attribute = 0x0001 | 0x0004;
    s.text = "\x01INTL 2:240/5 1:105/42\r\x01"
             "FMPT 3\r\x01MSGID: 1:105/42.3 27d83300\r" +
             (text.empty() ? "Hello from far away.\rSecond line.\r" : text) +
             "\x01Via 1:105/42.3\r";
    return netmailfix::StoredMessageBytes(s);
}

// Bytes with no NUL among them: no header text ends within its field.
std::string RandomBytes(std::mt19937& rng, size_t size, bool withNul) {
    std::uniform_int_distribution<int> byte(withNul ? 0 : 1, 255);
    std::string b(size, '\0');
    for (char& c : b) c = static_cast<char>(byte(rng));
    return b;
}

// No byte that could steer a terminal: nothing below 0x20 but the line feed.
bool Harmless(const std::string& out) {
    for (char c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return false;
    return true;
}

} // namespace

TEST(KvxmsgList, ColumnsInNumberOrderAndDamagedFiles) {
    MsgSystem sys;
    ASSERT_EQ(sys.Msg({"write", "--to", "Boss Node", "--dest", "2:240/1", "--subject", "First",
                       "--crash"})
                  .exitCode,
              0);
    testkit::WriteFile(sys.MessagePath(10), FarMessage());
    std::mt19937 rng(19);
    testkit::WriteFile(sys.MessagePath(9), RandomBytes(rng, 500, false));
    testkit::WriteFile(sys.MessagePath(3), std::string(17, 'x'));
    netmailfix::StoredMessage full;
    full.from = std::string(36, 'F'); // fills its field: no NUL, as the writer makes it
    testkit::WriteFile(sys.MessagePath(2), netmailfix::StoredMessageBytes(full));
    testkit::WriteFile(sys.netmail + "/README.MSG", FarMessage("Read me"));

    auto r = sys.Msg({"list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = OutputLines(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0],
              "   Nr From             To               Subject                  Orig       "
              "     Dest            Date                Attributes");
    EXPECT_TRUE(StartsWith(lines[1],
                           "    1 Joe Sysop        Boss Node        First                 "
                           "   2:240/5.0       2:240/1.0       "))
        << lines[1];
    EXPECT_TRUE(lines[1].size() > 8 && lines[1].substr(lines[1].size() - 11) == "Crash Local")
        << lines[1];
    EXPECT_TRUE(StartsWith(lines[2], "    2 FFFFFFFFFFFFFFFF Someone ")) << lines[2];
    EXPECT_EQ(lines[3], "    3 damaged: shorter than a message header (17 bytes)");
    EXPECT_EQ(lines[4], "    9 damaged: the date does not end within its field");
    EXPECT_EQ(lines[5],
              "   10 Far Sysop        Joe Sysop        Greetings                1:105/42.3 "
              "     2:240/5.0       05 Mar 97  09:07:03 Pvt Rcvd");
    EXPECT_TRUE(StartsWith(lines[6], "README Far Sysop ")) << lines[6];

    testkit::MakeDirs(sys.root + "/empty");
    r = sys.Msg({"list", "--folder", sys.root + "/empty"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "No messages in " + sys.root + "/empty\n");
    r = sys.Msg({"list", "--folder", sys.root + "/nowhere"});
    EXPECT_EQ(r.exitCode, 3);
}

// A request's password is a secret: the list shows each as "!****", whatever its
// length; show prints the message whole, as it is.
TEST(KvxmsgList, RequestPasswordsAreHidden) {
    struct Case {
        uint16_t attribute;
        std::string subject, listed;
    } cases[] = {
        {0x0800, "FILES !secret", "FILES !****"},
        {0x0800, "NODELIST !x  NEWS.TXT !longerpassword", "NODELIST !****  NEWS.TXT !****"},
        {0x8000, "UPDATE.ZIP !pw", "UPDATE.ZIP !****"}, // update request
        {0x0800, "FILES !", "FILES !****"},             // even an empty one
        {0x0001, "Hello !friend", "Hello !friend"},     // no request: a text like any other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        MsgSystem sys;
        netmailfix::StoredMessage m;
        m.subject = c.subject;
        m.attribute = c.attribute;
        testkit::WriteFile(sys.MessagePath(1), netmailfix::StoredMessageBytes(m));
        auto r = sys.Msg({"list"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = OutputLines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[1].substr(40, 24), (c.listed + std::string(24, ' ')).substr(0, 24))
            << lines[1];
        if (c.listed != c.subject) {
            for (const char* word : {"secret", "longerpassword", "!pw"})
                EXPECT_FALSE(Contains(r.out, word)) << r.out;
        }
        auto shown = sys.Msg({"show", "1"});
        EXPECT_TRUE(Contains(shown.out, "Subject:    " + c.subject + "\n")) << shown.out;
    }
}

TEST(KvxmsgShow, HeaderKludgesAndText) {
    MsgSystem sys;
    testkit::WriteFile(sys.MessagePath(10), FarMessage());
    auto r = sys.Msg({"show", "10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Message:    " + sys.MessagePath(10) +
                         "\n"
                         "From:       Far Sysop, 1:105/42.3\n"
                         "To:         Joe Sysop, 2:240/5.0\n"
                         "Subject:    Greetings\n"
                         "Date:       05 Mar 97  09:07:03\n"
                         "Attributes: Pvt Rcvd (0x0005)\n"
                         "Header:     orig 1:105/42.0, dest 2:240/5.0, read 0, cost 0, reply to 0, "
                         "next reply 0\n"
                         "Kludges:\n"
                         "  INTL 2:240/5 1:105/42\n"
                         "  FMPT 3\n"
                         "  MSGID: 1:105/42.3 27d83300\n"
                         "  Via 1:105/42.3\n"
                         "Text:\n"
                         "Hello from far away.\n"
                         "Second line.\n");
    // by path, without the system (no KVXUTIL.CMP needed)
    std::filesystem::remove(sys.prog + "/KVXUTIL.CMP");
    auto byPath = sys.Msg({"show", sys.MessagePath(10)});
    EXPECT_EQ(byPath.exitCode, 0) << byPath.err;
    EXPECT_EQ(byPath.out, r.out);
    auto inFolder = sys.Msg({"show", "10", "--folder", sys.netmail});
    EXPECT_EQ(inFolder.out, r.out);
    auto missing = sys.Msg({"show", "11", "--folder", sys.netmail});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "there is no message " + sys.MessagePath(11)));
}

// Control characters of a message reach the terminal as the glyphs a PC shows.
TEST(KvxmsgShow, ControlCharactersShownHarmlessly) {
    MsgSystem sys;
    testkit::WriteFile(sys.MessagePath(1), FarMessage("\x1B[2J\x07", "\x1B]0;owned\x07 \x9B"
                                                                     "31m\r"));
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"show", "1"}, {"list"}}) {
        auto r = sys.Msg(command);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Harmless(r.out)) << r.out;
        EXPECT_TRUE(Contains(r.out, "\xE2\x86\x90[2J\xE2\x80\xA2")) << r.out; // ← and •
    }
}

// Fields that fill their room without a NUL are read to the field's end and no
// further; a file shorter than a header is refused as damaged.
TEST(KvxmsgShow, StaysWithinTheFile) {
    MsgSystem sys;
    std::string m = std::string(36, 'F') + std::string(36, 'T') + std::string(72, 'S') +
                    std::string(20, 'D') + std::string(26, '\x01') + "body";
    testkit::WriteFile(sys.MessagePath(1), m);
    auto r = sys.Msg({"show", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = OutputLines(r.out);
    ASSERT_GE(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[1], "Damaged:    the date does not end within its field");
    EXPECT_EQ(lines[2], "From:       " + std::string(36, 'F') + ", 257:257/257.0");
    EXPECT_EQ(lines[3], "To:         " + std::string(36, 'T') + ", 0:257/257.0");
    EXPECT_EQ(lines[4], "Subject:    " + std::string(72, 'S'));
    EXPECT_EQ(lines[5], "Date:       " + std::string(20, 'D'));
    EXPECT_EQ(lines.back(), "body");

    testkit::WriteFile(sys.MessagePath(2), std::string(100, 'x'));
    r = sys.Msg({"show", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, sys.MessagePath(2) +
                                    " is damaged: shorter than a message header (100 bytes)"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

// Whatever lies in the folder: list and show end normally, with harmless output.
TEST(KvxmsgList, RandomFilesNeverCrash) {
    MsgSystem sys;
    std::mt19937 rng(2026);
    std::uniform_int_distribution<size_t> size(0, 700);
    std::bernoulli_distribution withNul(0.5);
    const int kFiles = 40;
    for (int n = 1; n <= kFiles; ++n)
        testkit::WriteFile(sys.MessagePath(n), RandomBytes(rng, size(rng), withNul(rng)));
    auto r = sys.Msg({"list", "--folder", sys.netmail});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OutputLines(r.out).size(), kFiles + 1u);
    EXPECT_TRUE(Harmless(r.out));
    for (int n = 1; n <= kFiles; ++n) {
        auto s = sys.Msg({"show", std::to_string(n), "--folder", sys.netmail});
        EXPECT_TRUE(s.exitCode == 0 || s.exitCode == 1) << n << ": " << s.exitCode << s.err;
        EXPECT_TRUE(Harmless(s.out)) << n;
    }
}
