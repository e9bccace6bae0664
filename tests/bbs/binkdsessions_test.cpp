// Reading binkd's text log into sessions: lines of several processes mixed, a year
// end, lines cut or not of binkd's form, calls that never connected, process ids
// that come back; and the FD record layout.
#include "bbs/binkdsessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Line(const std::string& when, unsigned pid, const std::string& text, char mark = '+') {
    return std::string(1, mark) + " " + when + " [" + std::to_string(pid) + "] " + text + "\n";
}

// One session of pid: its lines, each given time of day on 04 Jan.
std::vector<std::string> Session(unsigned pid, bool outgoing, const std::string& sysop) {
    std::vector<std::string> l;
    if (outgoing) {
        l.push_back(Line("04 Jan 17:21:49", pid, "call to 2:240/1@fidonet"));
        l.push_back(Line("04 Jan 17:21:50", pid, "outgoing session with 127.0.0.1:24554"));
    } else {
        l.push_back(Line("04 Jan 17:21:49", pid, "incoming session with 127.0.0.1"));
    }
    l.push_back(Line("04 Jan 17:21:50", pid, "SYS Hub One", '-'));
    l.push_back(Line("04 Jan 17:21:50", pid, "ZYZ " + sysop, '-'));
    l.push_back(Line("04 Jan 17:21:50", pid, "LOC Hamburg", '-'));
    l.push_back(Line("04 Jan 17:21:50", pid, "addr: 2:240/1@fidonet"));
    l.push_back(Line("04 Jan 17:21:50", pid, "addr: 2:240/7.3@fidonet (n/a or busy)"));
    l.push_back(Line("04 Jan 17:22:55", pid,
                     std::string("done (") + (outgoing ? "to" : "from") +
                         " 2:240/1@fidonet, OK, S/R: 3/1 (305171/20000 bytes))"));
    return l;
}

SessionReader Read(const std::string& text) {
    SessionReader r;
    ReadLogText(r, text, 0, 0);
    return r;
}

} // namespace

// Two processes' lines taken in turns: each session gets only its own.
TEST(BinkdSessions, InterleavedProcesses) {
    auto a = Session(25469, true, "Bernd Hub"), b = Session(25470, false, "Anna Berg");
    std::string text = "\n";
    text += Line("04 Jan 17:21:48", 25467, "BEGIN, binkd/1.1a-115/Linux", ' ');
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < b.size()) text += b[i];
        if (i < a.size()) text += a[i];
    }
    SessionReader r = Read(text);
    ASSERT_EQ(r.finished.size(), 2u);
    EXPECT_TRUE(r.open.empty());
    const BinkdSession& in = r.finished[0];
    const BinkdSession& out = r.finished[1];
    EXPECT_FALSE(in.outgoing);
    EXPECT_EQ(in.sysop(), "Anna Berg");
    EXPECT_TRUE(out.outgoing);
    EXPECT_TRUE(out.connected);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.sysop(), "Bernd Hub");
    EXPECT_EQ(out.sysName(), "Hub One");
    EXPECT_EQ(out.location(), "Hamburg");
    EXPECT_EQ(out.called(), "2:240/1@fidonet");
    ASSERT_EQ(out.akaCount, 2u);
    EXPECT_EQ(ShortAddress(out.aka(0)), "2:240/1");
    EXPECT_EQ(ShortAddress(out.aka(1)), "2:240/7.3");
    EXPECT_EQ(out.bytesSent, 305171u);
    EXPECT_EQ(out.bytesReceived, 20000u);
    // an outgoing session begins with its protocol, behind the call and its connect
    EXPECT_EQ(out.start().second, 50);
    EXPECT_EQ(in.start().second, 49);
    EXPECT_EQ(out.end().minute, 22);
    EXPECT_LT(in.startAt, out.startAt);
    EXPECT_LT(in.endAt(), out.endAt());
}

// A long log's sessions (their table grows into large blocks): each finished as it
// was, none written over by another.
TEST(BinkdSessions, ManySessions) {
    constexpr int kSessions = 12000;
    std::string text;
    for (int i = 0; i < kSessions; ++i) {
        const unsigned pid = 1000 + static_cast<unsigned>(i % 7);
        const std::string addr =
            "2:" + std::to_string(1 + i / 1000) + "/" + std::to_string(i % 1000) + "@fidonet";
        text += Line("04 Jan 17:21:49", pid, "incoming session with 10.0.0.1") +
                Line("04 Jan 17:21:49", pid, "SYS System " + std::to_string(i), '-') +
                Line("04 Jan 17:21:49", pid, "ZYZ Sysop " + std::to_string(i), '-') +
                Line("04 Jan 17:21:49", pid, "addr: " + addr) +
                Line("04 Jan 17:21:50", pid,
                     "done (from " + addr + ", OK, S/R: 0/0 (" + std::to_string(i) + "/0 bytes))");
    }
    SessionReader r = Read(text);
    ASSERT_EQ(r.finished.size(), static_cast<size_t>(kSessions));
    EXPECT_EQ(r.arena.small.size(), SessionArena::kSmallBlocks);
    EXPECT_FALSE(r.arena.large.empty());
    int i = 0;
    for (const BinkdSession& s : r.finished) {
        ASSERT_EQ(s.sysop(), "Sysop " + std::to_string(i)) << i;
        ASSERT_EQ(s.sysName(), "System " + std::to_string(i)) << i;
        ASSERT_EQ(s.akaCount, 1u) << i;
        ASSERT_EQ(s.aka(0).Net, 1 + i / 1000) << i;
        ASSERT_EQ(s.aka(0).Node, i % 1000) << i;
        ASSERT_EQ(s.bytesSent, static_cast<uint64_t>(i)) << i;
        ++i;
    }
}

// A session across a year end, read in a file last written in January 2027: it
// began in 2026 and lasted 70 seconds.
TEST(BinkdSessions, YearEnd) {
    std::string text = Line("31 Dec 23:59:30", 9, "incoming session with 10.0.0.1") +
                       Line("01 Jan 00:00:40", 9,
                            "done (from 2:240/1@fidonet, OK, S/R: 0/0 "
                            "(0/0 bytes))");
    SessionReader r = Read(text);
    ASSERT_EQ(r.finished.size(), 1u);
    int year = LastLineYear(r.lastStamp, 2027, 1, 4);
    EXPECT_EQ(year, 2027);
    const BinkdSession& s = r.finished[0];
    int64_t start = StampSeconds(s.start(), year, r.lastStamp.wraps);
    int64_t end = StampSeconds(s.end(), year, r.lastStamp.wraps);
    EXPECT_EQ(end - start, 70);
    EXPECT_EQ(start, 1798761570); // 2026-12-31 23:59:30 as local seconds

    // the file's day before the last line's: that line was written the year before
    EXPECT_EQ(LastLineYear(r.lastStamp, 2027, 1, 1), 2027);
    LogStamp dec;
    dec.month = 12;
    dec.day = 31;
    EXPECT_EQ(LastLineYear(dec, 2027, 1, 1), 2026);
}

// Lines that are not binkd's, or cut: passed over; a last line without its end is
// not read; the session they belong to stays open until its done line.
TEST(BinkdSessions, CutAndForeignLines) {
    const char* const junk[] = {
        "+ 04 Jan 17:21:49 [25469 done (to 2:240/1, OK, S/R: 0/0 (0/0 bytes))",
        "+ 04 Jxn 17:21:49 [25469] done (to 2:240/1, OK, S/R: 0/0 (0/0 bytes))",
        "+ 04 Jan 17:61:49 [25469] done (to 2:240/1, OK, S/R: 0/0 (0/0 bytes))",
        "+ 04 Jan 17:21:49 [] done (to 2:240/1, OK, S/R: 0/0 (0/0 bytes))",
        "+ 04 Jan 17:21:49 [25469] done (to 2:240/1, OK, S/R: 0/0 (0/",
        "+ 04 Jan 17:21:49 [25469] done (to 2:240/1, maybe, S/R: 0/0 (0/0 bytes))",
        "x 04 Jan 17:21:49 [25469] done (to 2:240/1, OK, S/R: 0/0 (0/0 bytes))",
        "+ 04 Jan 17:21",
        "",
    };
    for (const char* j : junk) {
        SCOPED_TRACE(j);
        std::string text = Line("04 Jan 17:21:48", 25469, "call to 2:240/1@fidonet") +
                           Line("04 Jan 17:21:48", 25469, "outgoing session with x") + j + "\n";
        SessionReader r = Read(text);
        EXPECT_TRUE(r.finished.empty());
        EXPECT_EQ(r.open.size(), 1u);
    }
    std::string done =
        Line("04 Jan 17:21:49", 25469, "done (to 2:240/1, OK, S/R: 0/0 (0/0 bytes))");
    std::string text = Line("04 Jan 17:21:48", 25469, "call to 2:240/1@fidonet") +
                       Line("04 Jan 17:21:48", 25469, "outgoing session with x") + done;
    EXPECT_TRUE(Read(text.substr(0, text.size() - 1)).finished.empty());
    EXPECT_EQ(Read(text).finished.size(), 1u);
    // a done line of no session it knows of
    EXPECT_TRUE(Read(done).finished.empty());
}

// Calls that never connected are over when the daemon tells their end, when their
// process id begins another session, or after ten quiet minutes; one that connects
// to its next host is a session.
TEST(BinkdSessions, CallsThatNeverConnected) {
    const std::string call = Line("04 Jan 17:21:49", 77, "call to 2:240/9@fidonet") +
                             Line("04 Jan 17:21:49", 77, "trying 127.0.0.1 [127.0.0.1]:1...", ' ') +
                             Line("04 Jan 17:21:49", 77,
                                  "connection to 2:240/9@fidonet failed: Connection refused", '?');
    const struct {
        const char* what;
        std::string after;
        size_t finished, open;
        bool connected;
    } cases[] = {
        {"alone", "", 0, 1, false},
        {"the daemon's rc line", Line("04 Jan 17:21:49", 76, "rc(77)=0", ' '), 1, 0, false},
        {"its id again", Line("04 Jan 17:30:00", 77, "incoming session with 10.0.0.1"), 1, 1,
         false},
        {"nine quiet minutes", Line("04 Jan 17:30:49", 5, "BEGIN", ' '), 0, 1, false},
        {"eleven quiet minutes", Line("04 Jan 17:32:50", 5, "BEGIN", ' '), 1, 0, false},
        {"its next host",
         Line("04 Jan 17:21:50", 77, "outgoing session with ::1") +
             Line("04 Jan 17:21:51", 77, "done (to 2:240/9@fidonet, OK, S/R: 0/0 (0/0 bytes))"),
         1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionReader r = Read(call + c.after);
        ASSERT_EQ(r.finished.size(), c.finished);
        EXPECT_EQ(r.open.size(), c.open);
        if (c.finished) {
            EXPECT_EQ(r.finished[0].connected, c.connected);
            EXPECT_EQ(r.finished[0].called(), "2:240/9@fidonet");
        }
    }
}

// A session whose process went away without its done line: dropped when its id
// begins another session, or after a quiet day; never given as finished.
TEST(BinkdSessions, SessionsWithoutDone) {
    std::string begun = Line("04 Jan 10:00:00", 300, "incoming session with 10.0.0.1") +
                        Line("04 Jan 10:00:01", 300, "ZYZ Gone Sysop", '-');
    SessionReader reused =
        Read(begun + Line("05 Jan 10:00:00", 300, "incoming session with 10.0.0.2") +
             Line("05 Jan 10:00:05", 300, "done (from 2:1/2@fidonet, OK, S/R: 0/0 (0/0 bytes))"));
    ASSERT_EQ(reused.finished.size(), 1u);
    EXPECT_EQ(reused.finished[0].sysop(), "");
    SessionReader quiet = Read(begun + Line("05 Jan 10:00:02", 1, "BEGIN", ' '));
    EXPECT_TRUE(quiet.finished.empty());
    EXPECT_TRUE(quiet.open.empty());
    SessionReader rcLine = Read(begun + Line("04 Jan 10:00:02", 1, "rc(300)=1", ' '));
    EXPECT_TRUE(rcLine.finished.empty());
    EXPECT_TRUE(rcLine.open.empty());
}

// A line's process id: up to ten digits within 32 bits, closed by "] "; the text
// behind it. Ids of every length, those too large, and what is no id.
TEST(BinkdSessions, ProcessIds) {
    const struct {
        const char* id;
        int64_t pid; // -1: not a line of binkd's
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"25469", 25469},
        {"1234567", 1234567},
        {"12345678", 12345678},
        {"123456789", 123456789},
        {"4294967295", 4294967295},
        {"4294967296", -1},
        {"00000000042", 42},
        {"000000000042", -1},
        {"", -1},
        {"12a", -1},
        {"1/2", -1},
        {"12:", -1},
        {"9\x80", -1},
    };
    for (const auto& c : cases) {
        for (const char* text : {"", "x", "done (to 2:240/1@fidonet, OK, S/R: 0/0 (0/0 bytes))"}) {
            std::string line = "+ 04 Jan 17:21:49 [" + std::string(c.id) + "] " + text;
            SCOPED_TRACE(line);
            LogStamp stamp;
            uint32_t pid = 1;
            std::string_view rest;
            ASSERT_EQ(SplitLogLine(line, stamp, pid, rest), c.pid >= 0);
            if (c.pid < 0) continue;
            EXPECT_EQ(pid, static_cast<uint32_t>(c.pid));
            EXPECT_EQ(rest, text);
            EXPECT_EQ(stamp.second, 49);
        }
    }
}

TEST(BinkdSessions, Addresses) {
    const struct {
        const char* text;
        const char* shortForm; // nullptr: none
    } cases[] = {
        {"2:240/1@fidonet", "2:240/1"},
        {"2:240/1.0", "2:240/1"},
        {"2:240/1.5@fidonet", "2:240/1.5"},
        {"65535:1/2", "65535:1/2"},
        {"65536:1/2", nullptr},
        {"2:240", nullptr},
        {"2:240/", nullptr},
        {"?", nullptr},
        {"2:240/1.5.6", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        FidoAddress a;
        bool ok = ParseSessionAddress(c.text, a);
        EXPECT_EQ(ok, c.shortForm != nullptr) << c.text;
        if (ok && c.shortForm) {
            EXPECT_EQ(ShortAddress(a), c.shortForm) << c.text;
        }
    }
}

// The 116-byte record as binkd writes it, field by field, little-endian.
TEST(BinkdSessions, FdRecordLayout) {
    std::string r(kFdRecordSize, '\0');
    auto put16 = [&r](size_t at, uint16_t v) {
        r[at] = static_cast<char>(v & 0xFF);
        r[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v & 0xFFFF));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    put16(0, 2);
    put16(2, 240);
    put16(4, 1);
    put16(6, 3);
    r.replace(8, 7, "fidonet");
    put32(24, 1799083309);
    put32(28, 1799083315);
    r.replace(32, 31, std::string(31, 'N')); // a full name field, its NUL last
    r.replace(64, 7, "Hamburg");
    put32(104, 20000);
    put32(108, 305171);
    put32(112, 7);
    FdRecord f = DecodeFdRecord(reinterpret_cast<const uint8_t*>(r.data()));
    EXPECT_EQ(ShortAddress(f.address), "2:240/1.3");
    EXPECT_EQ(f.domain, "fidonet");
    EXPECT_EQ(f.start, 1799083309u);
    EXPECT_EQ(f.end, 1799083315u);
    EXPECT_EQ(f.sysName, std::string(31, 'N'));
    EXPECT_EQ(f.location, "Hamburg");
    EXPECT_EQ(f.received, 20000u);
    EXPECT_EQ(f.sent, 305171u);
}
