// Flow lines: how they are read and written, and the three rules by which the
// toss, /SEND and /CLEAN find an entry already there.
#include "netmail/flowfile.h"

#include <gtest/gtest.h>

TEST(FlowFile, LinesReadAsTheMailerReadsThem) {
    struct {
        const char* text;
        char mark;
        const char* path;
    } cases[] = {
        {"/srv/files/a.zip", 0, "/srv/files/a.zip"},
        {"^/srv/files/a.zip", '^', "/srv/files/a.zip"},
        {"#C:\\FILES\\A.ZIP", '#', "C:\\FILES\\A.ZIP"},
        {"~^/srv/files/a.zip", '~', "^/srv/files/a.zip"}, // handled: the old mark stays in it
        {"^#a.zip", '^', "#a.zip"},                       // one mark only
        {"/srv/my files/a !b", 0, "/srv/my files/a !b"},  // blanks and "!" are the path's
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        FlowLine line = ParseFlowLine(c.text);
        EXPECT_EQ(line.mark, c.mark) << c.text;
        EXPECT_EQ(line.path, c.path) << c.text;
        EXPECT_FALSE(line.password) << c.text;
        EXPECT_EQ(FormatFlowLine(line), c.text);
    }
    // A handled line is no send mark: an entry to send keeps its "~".
    EXPECT_EQ(SplitSendMark("~a.zip").mark, 0);
    EXPECT_EQ(SplitSendMark("~a.zip").path, "~a.zip");
}

TEST(FlowFile, RequestLinesCarryTheirPassword) {
    FlowLine request;
    request.path = "FILES";
    EXPECT_EQ(FormatFlowLine(request), "FILES");
    request.password = "SECRET";
    EXPECT_EQ(FormatFlowLine(request), "FILES !SECRET");
    request.password = "";
    EXPECT_EQ(FormatFlowLine(request), "FILES !");
}

// The rules differ on purpose; a table of the same pairs shows where.
TEST(FlowFile, EachCommandItsOwnSameEntryRule) {
    struct {
        const char* entry;
        const char* line;
        bool toss, send, clean;
    } cases[] = {
        {"C:\\FILES\\A.ZIP", "c:\\files\\a.zip", true, true, true},
        {"/srv/A.zip", "/srv/a.zip", true, true, false}, // a POSIX path's case matters to /CLEAN
        {"a.zip", "^a.zip", true, false, true},          // only /SEND keeps the mark
        {"a.zip", "#a.zip", true, false, true},
        {"^a.zip", "^a.zip", false, true, true}, // the toss compares the subject whole
        {"a.zip", "~a.zip", false, false, false},
        {"a.zip", " a.zip ", false, false, true}, // only /CLEAN trims
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameTossEntry(c.entry, c.line), c.toss) << c.entry << " | " << c.line;
        EXPECT_EQ(SameSendEntry(c.entry, c.line), c.send) << c.entry << " | " << c.line;
        EXPECT_EQ(SameCleanEntry(c.entry, c.line), c.clean) << c.entry << " | " << c.line;
    }
}
