// The journal of a run's intent: written whole or not at all, and completed after a
// run that stopped at any step, each step done exactly once.
#include "support/journal.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

namespace {

// Three counters in a file of records, a state file and a log, and the intent
// that raises the counters, replaces the state and appends a marker.
struct Scene {
    testkit::ScratchDir dir;
    std::string records = dir / "RECORDS.DAT";
    std::string state = dir / "STATE.KVU";
    std::string log = dir / "MAILER.LOG";
    std::string journal = dir / "KVXTEST.JNL";
    std::string logText = "+ 05 Mar 07:08:09 KVX  SENT-D:\\A.ZIP\r\n";
    std::string marker = "+ 05 Mar 07:08:10 KvU  DLC lastread\r\n";
    Journal intent;

    Scene() {
        testkit::WriteFile(records, "r0:AA|r1:BB|r2:CC|");
        testkit::WriteFile(state, "old state");
        testkit::WriteFile(log, logText);
        const char kNew[] = "new state\r\n\x1A\0end";
        intent.files.push_back({state, std::string(kNew, sizeof kNew - 1)});
        for (int i = 0; i < 3; ++i) {
            std::string was = std::string(2, static_cast<char>('A' + i));
            std::string now = std::string(2, static_cast<char>('a' + i));
            intent.writes.push_back({records, 6 * i + 3, was, now});
        }
        intent.appends.push_back({log, static_cast<int64_t>(logText.size()), marker});
    }

    // The intent's first n steps (file, writes, append, in that order) done alone.
    Journal FirstSteps(size_t n) const {
        Journal j;
        for (const auto& f : intent.files)
            if (n > 0) j.files.push_back(f), --n;
        for (const auto& w : intent.writes)
            if (n > 0) j.writes.push_back(w), --n;
        for (const auto& a : intent.appends)
            if (n > 0) j.appends.push_back(a), --n;
        return j;
    }
    size_t Steps() const {
        return intent.files.size() + intent.writes.size() + intent.appends.size();
    }

    void ExpectDoneOnce() const {
        EXPECT_EQ(testkit::ReadFile(records), "r0:aa|r1:bb|r2:cc|");
        EXPECT_EQ(testkit::ReadFile(state), intent.files[0].contents);
        EXPECT_EQ(testkit::ReadFile(log), logText + marker);
    }
};

bool SameJournal(const Journal& a, const Journal& b) {
    if (a.files.size() != b.files.size() || a.writes.size() != b.writes.size() ||
        a.appends.size() != b.appends.size())
        return false;
    for (size_t i = 0; i < a.files.size(); ++i)
        if (a.files[i].path != b.files[i].path || a.files[i].contents != b.files[i].contents)
            return false;
    for (size_t i = 0; i < a.writes.size(); ++i)
        if (a.writes[i].path != b.writes[i].path || a.writes[i].offset != b.writes[i].offset ||
            a.writes[i].before != b.writes[i].before || a.writes[i].after != b.writes[i].after)
            return false;
    for (size_t i = 0; i < a.appends.size(); ++i)
        if (a.appends[i].path != b.appends[i].path || a.appends[i].from != b.appends[i].from ||
            a.appends[i].line != b.appends[i].line)
            return false;
    return true;
}

} // namespace

// Placed and read back as it was, every byte of its texts kept; nothing beside it.
TEST(Journal, PlacedWholeAndReadBack) {
    Scene s;
    s.intent.writes.push_back({s.records, 0, "", ""});
    // records that keep most of their bytes (a counter at their end raised), none,
    // all but the first; writes that go to another file and back
    const std::string record(71, 'r');
    const std::string otherFile = s.dir / "OTHER.DAT";
    std::string firstChanged = record;
    firstChanged[0] = 'R';
    const JournalWrite kinds[] = {
        {s.records, 194, record, record.substr(0, 69) + "\x01\x02"},
        {s.records, 388, record, record},
        {otherFile, 0, "ab", "ab"},
        {otherFile, 2, record, firstChanged},
        {s.records, 582, record, record.substr(0, 70) + "~"},
        {s.records, 776, "a~1:", "a~2:"},
    };
    s.intent.writes.insert(s.intent.writes.end(), std::begin(kinds), std::end(kinds));
    s.intent.files.push_back({s.dir / "EMPTY.KVU", ""});
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    s.intent.appends.push_back({s.dir / "\x84\x94 \x81.LOG", 123456789012LL, all});
    ASSERT_EQ(PlaceJournal(s.journal, s.intent), 0);
    Journal back;
    ASSERT_EQ(ReadJournal(s.journal, back), 0);
    EXPECT_TRUE(SameJournal(back, s.intent));
    EXPECT_FALSE(testkit::Exists(s.dir / "KVXTEST.JN!"));
    EXPECT_FALSE(testkit::Exists(s.dir / "STATE.KV!")); // the place was only tried
    EXPECT_EQ(testkit::ReadFile(s.state), "old state"); // nothing done yet

    // another run's journal is not replaced; the run's own next one is
    Journal other;
    other.appends.push_back({s.log, 1, "other"});
    EXPECT_EQ(PlaceJournal(s.journal, other), 5);
    ASSERT_EQ(ReadJournal(s.journal, back), 0);
    EXPECT_TRUE(SameJournal(back, s.intent));
    ASSERT_EQ(PlaceJournal(s.journal, other, true), 0);
    ASSERT_EQ(ReadJournal(s.journal, back), 0);
    EXPECT_TRUE(SameJournal(back, other));
    EXPECT_FALSE(testkit::Exists(s.dir / "KVXTEST.JN!"));

    Journal none;
    EXPECT_EQ(ReadJournal(s.dir / "NONE.JNL", none), 2);
    EXPECT_EQ(RemoveJournal(s.journal), 0);
    EXPECT_FALSE(testkit::Exists(s.journal));
    EXPECT_EQ(RemoveJournal(s.journal), 0);
}

// A journal damaged on the disk is not taken for an intent: cut anywhere, a byte
// changed, or no journal at all.
TEST(Journal, DamagedJournalIsRefused) {
    Scene s;
    ASSERT_EQ(PlaceJournal(s.journal, s.intent), 0);
    const std::string whole = testkit::ReadFile(s.journal);
    for (size_t cut :
         {size_t(0), size_t(5), whole.size() / 2, whole.size() - 3, whole.size() - 1}) {
        testkit::WriteFile(s.journal, whole.substr(0, cut));
        Journal j;
        EXPECT_EQ(ReadJournal(s.journal, j), 100) << cut;
    }
    for (size_t at : {size_t(0), size_t(12), whole.size() / 2, whole.size() - 4}) {
        std::string changed = whole;
        changed[at] = changed[at] == '1' ? '2' : '1';
        testkit::WriteFile(s.journal, changed);
        Journal j;
        EXPECT_EQ(ReadJournal(s.journal, j), 100) << at;
    }
}

// A run stopped after any number of its steps (or before its journal was in place,
// with the file beside it half written) and completed by the next run: every step
// done once, however often the completion itself is stopped and begun again.
TEST(Journal, CompletedAfterAStopAtEveryStep) {
    for (size_t done = 0; done <= Scene().Steps() + 1; ++done) {
        SCOPED_TRACE("steps done before the stop: " + std::to_string(done));
        Scene s;
        if (done == 0) {
            // stopped while the journal was written beside its place: no intent, nothing done
            testkit::WriteFile(s.dir / "KVXTEST.JN!", "KVXJNL 1\r\nF 41");
            Journal j;
            EXPECT_EQ(ReadJournal(s.journal, j), 2);
            EXPECT_EQ(testkit::ReadFile(s.records), "r0:AA|r1:BB|r2:CC|");
            // the run after it places its own in spite of the remains
            ASSERT_EQ(PlaceJournal(s.journal, s.intent), 0);
        } else {
            ASSERT_EQ(PlaceJournal(s.journal, s.intent), 0);
            JournalOutcome part;
            ASSERT_EQ(CompleteJournal(s.FirstSteps(done - 1), part), 0);
        }
        for (int again = 0; again < 2; ++again) {
            Journal j;
            ASSERT_EQ(ReadJournal(s.journal, j), 0);
            JournalOutcome out;
            ASSERT_EQ(CompleteJournal(j, out), 0);
            EXPECT_TRUE(out.neither.empty());
            EXPECT_TRUE(out.missing.empty());
            ASSERT_EQ(out.appended.size(), 1u);
            EXPECT_EQ(out.appended[0].from, static_cast<int64_t>(s.logText.size()));
            EXPECT_EQ(out.appended[0].at, static_cast<int64_t>(s.logText.size()));
            s.ExpectDoneOnce();
        }
        ASSERT_EQ(RemoveJournal(s.journal), 0);
        s.ExpectDoneOnce();
    }
}

// A record that holds neither value was changed by someone else: it stays as it is
// and is told, the others are done. A record whose file is gone or too short is
// told apart.
TEST(Journal, RecordsChangedOrGoneMeanwhile) {
    Scene s;
    testkit::WriteFile(s.records, "r0:AA|r1:XY|r2:CC|");
    s.intent.writes.push_back({s.dir / "GONE.DAT", 0, "x", "y"});
    s.intent.writes.push_back({s.records, 17, "||", "!!"}); // one byte left there
    JournalOutcome out;
    ASSERT_EQ(CompleteJournal(s.intent, out), 0);
    EXPECT_EQ(testkit::ReadFile(s.records), "r0:aa|r1:XY|r2:cc|");
    EXPECT_EQ(out.neither, std::vector<size_t>{1});
    EXPECT_EQ(out.missing, (std::vector<size_t>{3, 4}));
}

// The marker stands behind lines others appended after the intent was made: it is
// still found and not appended again, and the completion tells where it stands; a
// log cut below the intent's position meanwhile is all new.
TEST(Journal, MarkerBehindOthersLinesAndCutLog) {
    Scene s;
    std::string more = "+ 05 Mar 07:08:11 KVX  SENT-D:\\B.ZIP\r\n";
    testkit::WriteFile(s.log, s.logText + more);
    JournalOutcome out;
    ASSERT_EQ(CompleteJournal(s.intent, out), 0);
    ASSERT_EQ(out.appended.size(), 1u);
    EXPECT_EQ(out.appended[0].from, static_cast<int64_t>(s.logText.size()));
    EXPECT_EQ(out.appended[0].at, static_cast<int64_t>(s.logText.size() + more.size()));
    testkit::WriteFile(s.log, testkit::ReadFile(s.log) + more);
    ASSERT_EQ(CompleteJournal(s.intent, out), 0);
    EXPECT_EQ(out.appended[0].at, static_cast<int64_t>(s.logText.size() + more.size()));
    EXPECT_EQ(testkit::ReadFile(s.log), s.logText + more + s.marker + more);

    testkit::WriteFile(s.log, "new\r\n");
    ASSERT_EQ(CompleteJournal(s.intent, out), 0);
    EXPECT_EQ(out.appended[0].from, 0);
    EXPECT_EQ(out.appended[0].at, 5);
    EXPECT_EQ(testkit::ReadFile(s.log), "new\r\n" + s.marker);
}

// A file that could not be put in place refuses the journal before anything is
// written: its name taken by a directory, or the place beside it.
TEST(Journal, PlaceThatCannotBeWrittenRefusesTheJournal) {
    for (const char* taken : {"STATE.KVU", "STATE.KV!"}) {
        SCOPED_TRACE(taken);
        Scene s;
        std::remove(s.state.c_str());
        ASSERT_EQ(mkdir((s.dir / taken).c_str(), 0755), 0);
        EXPECT_NE(PlaceJournal(s.journal, s.intent), 0);
        EXPECT_FALSE(testkit::Exists(s.journal));
        EXPECT_FALSE(testkit::Exists(s.dir / "KVXTEST.JN!"));
    }
}

// A file the caller holds exclusively (the mailer's log, for the run) is written
// through its open, which another open could not get past.
TEST(Journal, HeldFileIsUsed) {
    Scene s;
    plat::File held;
    ASSERT_EQ(plat::Open(held, s.log, plat::Access::ReadWrite, plat::Share::Exclusive), 0);
    JournalOutcome out;
    EXPECT_NE(CompleteJournal(s.intent, out), 0);
    EXPECT_EQ(out.failed, JournalStep::Append);
    EXPECT_EQ(testkit::ReadFile(s.log), s.logText);
    ASSERT_EQ(CompleteJournal(s.intent, out, {{s.log, &held}}), 0);
    EXPECT_EQ(out.failed, JournalStep::None);
    EXPECT_EQ(plat::Close(held), plat::kOk);
    s.ExpectDoneOnce();
}

// Bytes kept in a file of their own: the journal holds their size and sum, not the
// bytes; read back whole they are appended as any line. Kept bytes changed, cut or
// gone make the journal damaged; a journal of another run keeps its kept file.
TEST(Journal, BytesKeptInAFileOfTheirOwn) {
    Scene s;
    const std::string kept = s.dir / "RECORDS.NEW";
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
    s.intent.appends.push_back({s.records, 18, bytes, kept});
    ASSERT_EQ(PlaceJournal(s.journal, s.intent), 0);
    EXPECT_EQ(testkit::ReadFile(kept), bytes);
    EXPECT_LT(testkit::ReadFile(s.journal).size(), bytes.size());
    Journal back;
    ASSERT_EQ(ReadJournal(s.journal, back), 0);
    EXPECT_TRUE(SameJournal(back, s.intent));
    ASSERT_EQ(back.appends.size(), 2u);
    EXPECT_EQ(back.appends[1].keptIn, kept);

    Journal other;
    other.appends.push_back({s.log, 1, "other", kept});
    EXPECT_EQ(PlaceJournal(s.journal, other), 5);
    EXPECT_EQ(testkit::ReadFile(kept), bytes);

    std::string changed = bytes;
    changed[1234] ^= 1;
    for (const std::string& now : {changed, bytes.substr(0, 2999), "x" + bytes}) {
        testkit::WriteFile(kept, now);
        EXPECT_EQ(ReadJournal(s.journal, back), 100) << now.size();
    }
    std::remove(kept.c_str());
    EXPECT_EQ(ReadJournal(s.journal, back), 100);

    testkit::WriteFile(kept, bytes);
    ASSERT_EQ(ReadJournal(s.journal, back), 0);
    JournalOutcome out;
    ASSERT_EQ(CompleteJournal(back, out), 0);
    ASSERT_EQ(CompleteJournal(back, out), 0);
    EXPECT_EQ(testkit::ReadFile(s.records), "r0:aa|r1:bb|r2:cc|" + bytes);

    // the bytes of two appends in one file the caller wrote: each read from its place
    Journal two;
    testkit::WriteFile(kept, "headBODY");
    two.appends.push_back({s.log, 0, "head", kept, true, 0});
    two.appends.push_back({s.state, 0, "BODY", kept, true, 4});
    ASSERT_EQ(PlaceJournal(s.dir / "TWO.JNL", two), 0);
    EXPECT_EQ(testkit::ReadFile(kept), "headBODY");
    ASSERT_EQ(ReadJournal(s.dir / "TWO.JNL", back), 0);
    EXPECT_TRUE(SameJournal(back, two));
    testkit::WriteFile(kept, "headBOD");
    EXPECT_EQ(ReadJournal(s.dir / "TWO.JNL", back), 100);
}

// Records appended a block at a time from the file they are kept in: after a run
// stopped between blocks, with others' records between them or behind, or in the
// middle of a block's write, every record goes in once and the cut piece is taken
// back. The same whether the bytes were read back with the journal or are read from
// their file, and when the completion is done again.
TEST(Journal, RecordsAppendedInBlocks) {
    std::string records; // 4 bytes each, zeros among them as in a history's records
    for (int i = 0; i < 10; ++i)
        records += i == 5 ? std::string(4, '\0') : std::string("R\0", 2) + "0" + std::to_string(i);
    const std::string block[] = {records.substr(0, 12), records.substr(12, 12),
                                 records.substr(24, 12), records.substr(36)};
    const std::string old = "OLD1OLD2", other = "F001";
    const struct {
        const char* what;
        std::string there;    // behind the history's old end before the completion
        std::string expected; // behind it after
        int64_t takenBack;
    } cases[] = {
        {"none done", "", records, 0},
        {"two blocks done", block[0] + block[1], records, 0},
        {"others' records between and behind", block[0] + other + block[1] + other,
         block[0] + other + block[1] + other + block[2] + block[3], 0},
        {"others' records before any", other, other + records, 0},
        {"a block cut", block[0] + block[1].substr(0, 5), records, 5},
        {"the first block cut", block[0].substr(0, 7), records, 7},
        {"a block cut behind others' record between",
         block[0] + other + block[1] + block[2].substr(0, 1),
         block[0] + other + block[1] + block[2] + block[3], 1},
        {"all done", records, records, 0},
    };
    for (const auto& c : cases) {
        for (bool readBack : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (readBack ? ", read back" : ", from the file"));
            Scene s;
            const std::string history = s.dir / "KORVEX1.OUH", kept = s.dir / "KVXTEST.REC";
            std::string packed = "head"; // kept packed, a block at a time
            for (size_t at = 0; at < records.size(); at += 12)
                AppendKeptBlock(packed, records.data() + at,
                                std::min<size_t>(12, records.size() - at));
            testkit::WriteFile(kept, packed);
            testkit::WriteFile(history, old);
            Journal intent;
            JournalAppend a{history, static_cast<int64_t>(old.size()), {}, kept, true, 4};
            a.block = 12;
            a.keptSize = static_cast<int64_t>(records.size());
            KeptSum sum; // taken in pieces of any size
            for (size_t at = 0, n = 5; at < records.size(); at += n, n += 2)
                sum.Add(records.data() + at, std::min(n, records.size() - at));
            a.keptSum = sum.Value();
            intent.appends.push_back(a);
            ASSERT_EQ(PlaceJournal(s.journal, intent), 0);
            Journal j = intent;
            if (readBack) {
                ASSERT_EQ(ReadJournal(s.journal, j), 0);
                ASSERT_EQ(j.appends.size(), 1u);
                EXPECT_EQ(j.appends[0].line, records);
                EXPECT_EQ(j.appends[0].block, 12u);
            }
            testkit::WriteFile(history, old + c.there);
            JournalOutcome out;
            ASSERT_EQ(CompleteJournal(j, out), 0);
            ASSERT_EQ(out.appended.size(), 1u);
            EXPECT_EQ(out.appended[0].takenBack, c.takenBack);
            EXPECT_EQ(testkit::ReadFile(history), old + c.expected);
            ASSERT_EQ(CompleteJournal(j, out), 0);
            EXPECT_EQ(out.appended[0].takenBack, 0);
            EXPECT_EQ(testkit::ReadFile(history), old + c.expected);
        }
    }
}

// The kept bytes of an append in blocks are packed block by block (runs of zeros):
// read back as they were, whatever the bytes and the size of the blocks; a kept file
// changed, cut or moved makes the journal damaged.
TEST(Journal, KeptBlocksPackedAndReadBack) {
    std::mt19937 rng(20270105);
    std::string noise(1000, '\0');
    for (char& c : noise) c = static_cast<char>(rng() % 3 ? 0 : rng());
    std::string alternating;
    for (int i = 0; i < 200; ++i) alternating += std::string("a\0", 2);
    const struct {
        const char* what;
        std::string bytes;
        bool smaller; // packs to less than it is
    } cases[] = {
        {"zeros", std::string(300, '\0'), true},
        {"no zeros", std::string(300, 'x'), false},
        {"one and one", alternating, false},
        {"runs longer than a token", std::string(129, '\0') + "y" + std::string(257, '\0'), true},
        {"noise", noise, true},
    };
    for (const auto& c : cases) {
        for (size_t block : {c.bytes.size(), size_t(7), size_t(128)}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            Scene s;
            const std::string kept = s.dir / "KVXTEST.REC";
            Journal intent;
            JournalAppend a{s.records, 18, c.bytes, kept};
            a.block = block;
            intent.appends.push_back(a);
            ASSERT_EQ(PlaceJournal(s.journal, intent), 0);
            if (block == c.bytes.size()) {
                EXPECT_EQ(testkit::ReadFile(kept).size() < c.bytes.size(), c.smaller);
            }
            Journal back;
            ASSERT_EQ(ReadJournal(s.journal, back), 0);
            ASSERT_EQ(back.appends.size(), 1u);
            EXPECT_EQ(back.appends[0].line, c.bytes);
            JournalOutcome out;
            ASSERT_EQ(CompleteJournal(back, out), 0);
            EXPECT_EQ(testkit::ReadFile(s.records), "r0:AA|r1:BB|r2:CC|" + c.bytes);

            const std::string packed = testkit::ReadFile(kept);
            std::string changed = packed;
            changed[packed.size() / 2] ^= 0x40;
            for (const std::string& now : {changed, packed.substr(0, packed.size() - 1),
                                           packed.substr(0, 3), "x" + packed}) {
                testkit::WriteFile(kept, now);
                EXPECT_EQ(ReadJournal(s.journal, back), 100) << now.size();
            }
        }
    }
}
