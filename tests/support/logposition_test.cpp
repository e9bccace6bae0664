// Where the reading of a log others append to goes on: the same log grown, a log cut
// or replaced, a log rotated to <log>.1 with or without a new one, a rotated log
// gone; and the state file that keeps it.
#include "support/logposition.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Logs {
    testkit::ScratchDir dir;
    std::string log = dir / "binkd.log";
    std::string rotated = log + ".1";

    void Append(const std::string& path, const std::string& text) const {
        testkit::WriteFile(path, testkit::ReadFile(path) + text);
    }
    // What a plan reads, part by part: "<name> <bytes>".
    std::vector<std::string> Read(LogReading& r) const {
        std::vector<std::string> parts;
        for (LogPart& p : r.parts) {
            std::string bytes(static_cast<size_t>(p.to - p.from), '\0');
            size_t got = 0;
            EXPECT_EQ(plat::ReadAt(p.file, p.from, bytes.data(), bytes.size(), got), plat::kOk);
            bytes.resize(got);
            parts.push_back(p.path.substr(dir.path.size() + 1) + " " + bytes);
        }
        return parts;
    }
    // A run: what it reads, and where the next goes on.
    std::vector<std::string> Run(std::optional<LogPosition>& at,
                                 std::vector<std::string>* notes = nullptr) const {
        LogReading r;
        EXPECT_EQ(PlanLogReading(log, at, r), plat::kOk);
        std::vector<std::string> parts = Read(r);
        at = r.next;
        if (notes) *notes = r.notes;
        return parts;
    }
};

using Parts = std::vector<std::string>;

} // namespace

TEST(LogPosition, SameLogGrown) {
    Logs l;
    std::optional<LogPosition> at;
    EXPECT_EQ(l.Run(at), Parts{}); // no log yet
    EXPECT_FALSE(at);
    l.Append(l.log, "a\nb\nc");
    EXPECT_EQ(l.Run(at), Parts{"binkd.log a\nb\n"}); // up to the last whole line
    ASSERT_TRUE(at);
    EXPECT_EQ(at->offset, 4);
    EXPECT_EQ(at->tail, "a\nb\n");
    EXPECT_EQ(l.Run(at), Parts{"binkd.log "});
    l.Append(l.log, "\nd\n");
    EXPECT_EQ(l.Run(at), Parts{"binkd.log c\nd\n"});
    EXPECT_EQ(at->offset, 8);
}

// Rotated as logrotate does it: renamed to <log>.1, the new log made by the writer's
// next line. The rest of the old log first, then the new one from its start; in
// between (no new log yet) the old one's rest, and the next run goes on in it.
TEST(LogPosition, RotatedLogFinishedFromDotOne) {
    Logs l;
    std::optional<LogPosition> at;
    l.Append(l.log, "1\n2\n");
    EXPECT_EQ(l.Run(at), Parts{"binkd.log 1\n2\n"});
    l.Append(l.log, "3\n");
    ASSERT_EQ(std::rename(l.log.c_str(), l.rotated.c_str()), 0);
    EXPECT_EQ(l.Run(at), Parts{"binkd.log.1 3\n"});
    EXPECT_EQ(l.Run(at), Parts{"binkd.log.1 "});
    l.Append(l.log, "4\n");
    EXPECT_EQ(l.Run(at), (Parts{"binkd.log.1 ", "binkd.log 4\n"}));
    EXPECT_EQ(l.Run(at), Parts{"binkd.log "});
    // rotated again with the new log there at once; a line cut at the old one's end
    l.Append(l.log, "5\n6");
    ASSERT_EQ(std::rename(l.log.c_str(), l.rotated.c_str()), 0);
    l.Append(l.log, "7\n");
    std::vector<std::string> notes;
    EXPECT_EQ(l.Run(at, &notes), (Parts{"binkd.log.1 5\n6", "binkd.log 7\n"}));
    EXPECT_TRUE(notes.empty());
}

// The file at the recorded place no longer holds what was read (cut, or another
// file given the same inode): read again from its start, and said so. A recorded log
// gone from both names: the new log from its start, and said so.
TEST(LogPosition, LogChangedOrGone) {
    Logs l;
    std::optional<LogPosition> at;
    l.Append(l.log, "first line\nsecond\n");
    l.Run(at);
    testkit::WriteFile(l.log, "x\n"); // the same inode, cut
    std::vector<std::string> notes;
    EXPECT_EQ(l.Run(at, &notes), Parts{"binkd.log x\n"});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("read again from its start"), std::string::npos) << notes[0];

    testkit::WriteFile(l.log, "y\nz\n"); // as long again, other bytes
    EXPECT_EQ(l.Run(at, &notes), Parts{"binkd.log y\nz\n"});
    EXPECT_EQ(notes.size(), 1u);

    ASSERT_EQ(std::rename(l.log.c_str(), (l.log + ".2").c_str()), 0);
    l.Append(l.log, "new\n");
    EXPECT_EQ(l.Run(at, &notes), Parts{"binkd.log new\n"});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("is gone"), std::string::npos) << notes[0];

    // neither there: nothing read, the position kept
    std::optional<LogPosition> kept = at;
    std::remove(l.log.c_str());
    EXPECT_EQ(l.Run(at), Parts{});
    EXPECT_EQ(at, kept);
}

TEST(LogPosition, StateFile) {
    LogPositions p;
    p["/var/log/binkd/binkd"] = {{2049, 1234567}, 300, "+ 04 Jan [1] sent: a b\n"};
    p["C:\\my log\\x"] = {{1, 2}, 30, std::string("\x00\\\r\n\t", 5)};
    p["/empty"] = {{1, 2}, 0, ""};
    std::string text = LogPositionsText(p);
    LogPositions back;
    ASSERT_TRUE(ParseLogPositions(text, back)) << text;
    EXPECT_EQ(back, p);
    for (const char* bad :
         {"", "KVXPOS 2\n", "KVXPOS 1\n/a 1 2 3 -", "KVXPOS 1\n/a 1 2 -\n",
          "KVXPOS 1\n/a 1 2 3 4 5\n", "KVXPOS 1\n/a x 2 3 -\n", "KVXPOS 1\n/a 1 2 1 abc\n",
          "KVXPOS 1\n/a\\x4 1 2 3 -\n", "KVXPOS 1\n/a 1 2 99999999999999999999 -\n"})
        EXPECT_FALSE(ParseLogPositions(bad, back)) << bad;

    testkit::ScratchDir dir;
    EXPECT_EQ(ReadLogPositions(dir / "KVXDLC.POS", back), plat::kFileNotFound);
    ASSERT_EQ(WriteLogPositions(dir / "KVXDLC.POS", p), plat::kOk);
    ASSERT_EQ(ReadLogPositions(dir / "KVXDLC.POS", back), plat::kOk);
    EXPECT_EQ(back, p);
    testkit::WriteFile(dir / "KVXDLC.POS", "KVXPOS 1\n/a 1");
    EXPECT_EQ(ReadLogPositions(dir / "KVXDLC.POS", back), plat::kReadError);
}
