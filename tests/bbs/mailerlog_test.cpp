// Reading the mailer's log: the files its lines name as sent, over a range of its
// bytes, and where the last /DLC marker leaves off.
#include "bbs/mailerlog.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LogFile {
    testkit::ScratchDir dir;
    plat::File file;
    int64_t size = 0;
    explicit LogFile(const std::string& bytes) : size(static_cast<int64_t>(bytes.size())) {
        testkit::WriteFile(dir / "KORVEX.LOG", bytes);
        EXPECT_EQ(plat::Open(file, dir / "KORVEX.LOG", plat::Access::Read, plat::Share::DenyNone),
                  plat::kOk);
    }
};

// What a pass gives on, in order: "sent <path>" and "found <file>".
std::vector<std::string> Scan(LogFile& log, int64_t from, int64_t to, bool withFound) {
    std::vector<std::string> got;
    SentLineHandlers on;
    on.sent = [&got](std::string path) { got.push_back("sent " + path); };
    if (withFound) on.found = [&got](std::string file) { got.push_back("found " + file); };
    ScanSentLines(log.file, from, to, kMailerSentLines, on);
    return got;
}

} // namespace

// The path of a SENT- line wherever "SENT-" stands in the line and in whatever case,
// and the lines that hold none.
TEST(MailerLog, SentPathOfALine) {
    for (size_t lead = 0; lead < 40; ++lead) {
        std::string pad(lead, '-');
        std::string path;
        ASSERT_TRUE(SentPath(pad + "SeNt-D:\\FILES\\A.ZIP 12 bytes", path)) << lead;
        EXPECT_EQ(path, "D:\\FILES\\A.ZIP") << lead;
        EXPECT_FALSE(SentPath(pad + "SENDT- T-t- XENT-D:\\A.ZIP sent", path)) << lead;
    }
    const struct {
        const char* line;
        const char* path;
    } cases[] = {
        {"+ 05 Mar 07:08:09 KVX  Sent-  D:\\F\\A.ZIP   (1 byte)", "D:\\F\\A.ZIP"},
        {"SENT-X.ZIP here", "SENT-X.ZIP"}, // no drive: the text from SENT- on
        {"SENT-   ", "SENT-"},             // nothing behind it
        {"SENT-:\\A.ZIP", "-:\\A.ZIP"},    // the character before ":\\" is taken
        {"SENT- x SENT-E:\\B", "E:\\B"},   // the first ":\\" behind it
        {"sent-c:\\lower\\case.zip", "c:\\lower\\case.zip"},
    };
    for (const auto& c : cases) {
        std::string path;
        ASSERT_TRUE(SentPath(c.line, path)) << c.line;
        EXPECT_EQ(path, c.path) << c.line;
    }
}

// The sent paths and "  Found " files of a range of the log, in the log's order, a
// line's found file before its sent path; the range's ends may cut lines.
TEST(MailerLog, SentLinesOfARange) {
    const std::string lines[] = {
        "+ 05 Mar 07:08:09 KVX  Sent-D:\\F\\A.ZIP (1 byte)\r\n",
        "+ 05 Mar 07:08:10 EEP  Found   D:\\F\\B.ZIP  \r\n",
        "SENT-D:\\F\\C.ZIP  Found D:\\F\\C.ZIP\r\n",
        "no candidate T- t- here\r\n",
        "SENT-D:\\F\\D.ZIP\r\n", // the line end is not part of the path
        "SENT-E:\\LAST.ZIP",     // no line end yet
    };
    std::string bytes;
    std::vector<int64_t> at; // where each line starts, and the end
    for (const std::string& l : lines) {
        at.push_back(static_cast<int64_t>(bytes.size()));
        bytes += l;
    }
    at.push_back(static_cast<int64_t>(bytes.size()));
    LogFile log(bytes);
    const int64_t inA = at[0] + static_cast<int64_t>(lines[0].find("A.ZIP"));
    const struct {
        int64_t from, to;
        bool withFound;
        std::vector<std::string> got;
    } cases[] = {
        {at[0],
         at[6],
         false,
         {"sent D:\\F\\A.ZIP", "sent D:\\F\\C.ZIP", "sent D:\\F\\D.ZIP", "sent E:\\LAST.ZIP"}},
        {at[0],
         at[6],
         true,
         {"sent D:\\F\\A.ZIP", "found D:\\F\\B.ZIP", "found D:\\F\\C.ZIP", "sent D:\\F\\C.ZIP",
          "sent D:\\F\\D.ZIP", "sent E:\\LAST.ZIP"}},
        {at[1], at[3], true, {"found D:\\F\\B.ZIP", "found D:\\F\\C.ZIP", "sent D:\\F\\C.ZIP"}},
        {at[0], inA + 1, false, {"sent D:\\F\\A"}}, // cut by the range's end
        {inA - 5, at[1], false, {}},                // begun behind its "SENT-"
        {at[0] + 23, at[1], false, {"sent D:\\F\\A.ZIP"}},
        {at[3], at[4], true, {}},
        {at[5], at[5], true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Scan(log, c.from, c.to, c.withFound), c.got) << c.from << " to " << c.to;
}

// A line longer than a read block is taken in parts: a SENT- in each part is given.
TEST(MailerLog, LineLongerThanABlock) {
    std::string bytes = "SENT-D:\\A.ZIP " + std::string(kMailerLogBlock, 'x') +
                        " SENT-D:\\B.ZIP\r\nSENT-D:\\C.ZIP\r\n";
    LogFile log(bytes);
    EXPECT_EQ(Scan(log, 0, log.size, false),
              (std::vector<std::string>{"sent D:\\A.ZIP", "sent D:\\B.ZIP", "sent D:\\C.ZIP"}));
}

// Where the lines not counted yet start: behind the line of the last marker.
TEST(MailerLog, RestartPoint) {
    const std::string marker = "+ 01:02:03 KvU  DLC lastread\r\n";
    const std::string big(3 * kMailerLogBlock, 'x');
    const struct {
        std::string log;
        int64_t restart; // -1: the end of the log
    } cases[] = {
        {"", 0},
        {"SENT-D:\\A.ZIP\r\n", 0},
        {"a\r\n" + marker + "SENT-D:\\A.ZIP\r\n", 3 + static_cast<int64_t>(marker.size())},
        {marker + marker + "b\r\n", 2 * static_cast<int64_t>(marker.size())},
        {"a\r\nKvU  DLC lastread and more\r\nnext", 31},
        {"a\r\n+ KvU  DLC lastread", -1}, // its line has no end yet
        {"a\r\n+ KvU  DLC lastrea", 0},   // cut short: no marker
        {"kvu  dlc lastread\r\n", 0},     // in its own case only
        // across the edge of the last block, read from the end backwards
        {big + "KvU  DLC lastread\r\n" + std::string(kMailerLogBlock - 8, 'y'),
         static_cast<int64_t>(big.size()) + 19},
    };
    for (const auto& c : cases) {
        LogFile log(c.log);
        EXPECT_EQ(DlcRestartPoint(log.file, log.size), c.restart < 0 ? log.size : c.restart)
            << c.log.substr(0, 60);
    }
}

// The pass that gathers while it searches for the marker gives what the restart
// point and a forward pass from it give, in the same order with the same positions:
// with the marker in the first, a middle or the last block, across a block's edge,
// none at all; lines across block edges, a log whose last line has no end, a line
// longer than a block (its parts cut elsewhere, so only its files compared); and
// with room for few gathered lines, where the part before them is read forwards.
TEST(MailerLog, SinceMarkerAsRestartAndForwardPass) {
    const std::string marker = "+ 01:02:03 KvU  DLC lastread\r\n";
    const size_t block = kMailerLogBlock;
    // lines of varied length, so that block edges fall inside lines and line ends
    auto lines = [](size_t bytes, int first) {
        std::string s;
        for (int i = first; s.size() < bytes; ++i) {
            if (i % 7 == 0)
                s += "+ KVX  Sent-D:\\F\\" + std::to_string(i) + ".ZIP " + std::string(i % 13, 'z');
            else if (i % 11 == 0)
                s += "  Found D:\\F\\" + std::to_string(i - 11 * (i % 3)) + ".ZIP";
            else
                s += std::string(static_cast<size_t>(20 + i % 97), 'a' + static_cast<char>(i % 26));
            s += i % 5 ? "\r\n" : "\n";
        }
        return s;
    };
    const std::string a = lines(block + 1000, 1), b = lines(block / 2, 2), c = lines(2 * block, 3);
    const std::string cases[] = {
        a + b + c,                                 // no marker
        marker + a + b + c,                        // at the start
        a + marker + b + c,                        // in a middle block
        a + b + c + marker,                        // at the end
        a + b + c + marker + "SENT-D:\\LAST.ZIP",  // behind it a line without end
        std::string(block - 10, 'x') + marker + b, // across the first edge
        a + std::string(block - a.size() % block - 5, 'y') + marker + c, // across an edge
        "SENT-D:\\A.ZIP " + std::string(2 * block, 'x') + " SENT-D:\\B.ZIP\r\n" + b,
        std::string(),
    };
    for (size_t keep : {size_t{4} << 20, size_t{5000}}) {
        for (const std::string& bytes : cases) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " bytes, keep " + std::to_string(keep));
            LogFile log(bytes);
            auto handlers = [](std::vector<std::string>& got) {
                SentLineHandlers on;
                on.sent = [&got](std::string path) { got.push_back("sent " + path); };
                on.found = [&got](std::string file) { got.push_back("found " + file); };
                on.after = [&got](int64_t next) { got.push_back("at " + std::to_string(next)); };
                return on;
            };
            std::vector<std::string> forward, since;
            ScanSentLines(log.file, DlcRestartPoint(log.file, log.size), log.size, kMailerSentLines,
                          handlers(forward));
            ScanSentLinesSinceMarker(log.file, log.size, kMailerSentLines, handlers(since), keep);
            if (bytes.compare(0, 14, "SENT-D:\\A.ZIP ") == 0)
                for (auto* got : {&forward, &since})
                    std::erase_if(*got, [](const std::string& e) { return e[0] == 'a'; });
            EXPECT_EQ(since, forward);
        }
    }
}
