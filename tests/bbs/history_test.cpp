// Reading the mailer's call histories into the ordered list of the bulletins.
#include "bbs/history.h"

#include "bbs_fixture.h"
#include "core/utilconfig.h"

#include <cstdio>
#include <gtest/gtest.h>

using namespace bbsfix;

namespace {

// Flattens the loaded list into "text3@node" strings in list order, so a single vector comparison
// checks which records survived, their order and the node each was loaded for.
std::vector<std::string> Users(const HistoryList& list) {
    std::vector<std::string> out;
    for (const auto& item : list.items)
        out.push_back(item.record.text3 + "@" + std::to_string(item.node));
    return out;
}

struct HistoryFiles : ::testing::Test {
    testkit::ScratchDir dir;
    void SetUp() override { SetDefaultConfig(); } // ListDumbterm off
    std::string Write(const std::string& name, const std::vector<Call>& calls) {
        testkit::WriteFile(dir / name, Calls(calls));
        return dir / name;
    }
};

} // namespace

TEST(HistoryRecord, EndTime) {
    struct Case {
        const char* start;
        unsigned minutes;
        const char* end;
    };
    // Minutes wrap at 1440: 23:50 is minute 1430, plus 25 gives 1455, less 1440 leaves 15, so
    // "00:15". A start that holds no digits counts as 00:00, which is why "xx:yy" plus 61 gives
    // "01:01".
    const Case cases[] = {{"23:50", 25, "00:15"}, {"10:00", 0, "10:00"},  {"10:50", 70, "12:00"},
                          {"23:00", 60, "00:00"}, {"xx:yy", 61, "01:01"}, {"22:30", 150, "01:00"}};
    for (const auto& c : cases) EXPECT_EQ(EndTime(c.start, c.minutes), c.end) << c.start;
}

TEST(HistoryRecord, MonthNumbers) {
    EXPECT_EQ(MonthNumber("Jan"), 1);
    EXPECT_EQ(MonthNumber("m\x8Er"), 3); // German, with the code page 437 umlaut
    EXPECT_EQ(MonthNumber("Mai"), 5);
    EXPECT_EQ(MonthNumber("okt"), 10);
    EXPECT_EQ(MonthNumber("Dez"), 12);
    // An unknown name gives 0, which no real month uses.
    EXPECT_EQ(MonthNumber("Foo"), 0);
}

TEST(HistoryRecord, DecodesTheLayoutAndCutsOversizedTexts) {
    Call c = MailerCall("Sysop", "2:240/1", "05-Mar-26", "10:00", 7, -1);
    c.bytes = 123456;
    std::string bytes = CallBytes(c);
    // Byte 96 is the length byte of text3 and byte 178 that of the start time. The decoder has to
    // cap both at the field's width, 40 and 5 characters, or it would read on into the fields
    // behind them.
    bytes[96] = static_cast<char>(200); // text field 3 claims 200 characters
    bytes[178] = static_cast<char>(9);
    HistoryRecord r = DecodeHistoryRecord(reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(r.connectRate, -1);
    EXPECT_EQ(r.byteCount, 123456);
    EXPECT_EQ(r.text2, "2:240/1");
    EXPECT_EQ(r.text3.size(), 40u);
    EXPECT_EQ(r.startTime.size(), 5u);
    EXPECT_EQ(r.minutes, 7);
    EXPECT_EQ(r.date, "05-Mar-26");
    auto again = EncodeHistoryRecord(r);
    // Compared only up to the first altered length byte, since the oversized lengths don't survive
    // decoding.
    EXPECT_EQ(std::string(again.begin(), again.begin() + 96), bytes.substr(0, 96));
}

TEST_F(HistoryFiles, OrderByDateThenTimeWithTwoAndFourDigitYears) {
    // Two-digit years span the century: 99 sorts as 1999, ahead of 00 as 2000. "c" and "d" fall on
    // the same day in different notations, so only the time separates them.
    std::string path = Write("A.INH", {MailerCall("c", "x", "05 Mar 2026", "10:00", 1),
                                       MailerCall("a", "x", "31-Dec-99", "23:00", 1),
                                       MailerCall("d", "x", "05-Mar-26", "11:00", 1),
                                       MailerCall("b", "x", "01-Jan-00", "00:10", 1)});
    HistoryList list;
    LoadHistoryFile(list, path, true, 1);
    EXPECT_EQ(Users(list), (std::vector<std::string>{"a@1", "b@1", "c@1", "d@1"}));

    HistoryList unordered;
    // Without ordering, records stay in the order of the file.
    unordered.ordered = false;
    LoadHistoryFile(unordered, path, true, 1);
    EXPECT_EQ(Users(unordered), (std::vector<std::string>{"c@1", "a@1", "d@1", "b@1"}));
}

TEST_F(HistoryFiles, EqualKeysKeepEveryEntry) {
    // All three share date and time, so only the tie rule places them; the differing text3 makes
    // the result visible.
    Call same = MailerCall("", "x", "05-Mar-26", "10:00", 1);
    Call first = same, second = same, third = same;
    first.text3 = "first";
    second.text3 = "second";
    third.text3 = "node2";
    HistoryList list;
    LoadHistoryFile(list, Write("1.INH", {first, second}), true, 1);
    LoadHistoryFile(list, Write("2.INH", {third}), true, 2);
    // higher nodes first; among one node's, a later read one before earlier ones
    EXPECT_EQ(Users(list), (std::vector<std::string>{"node2@2", "second@1", "first@1"}));
}

TEST_F(HistoryFiles, FiltersAndMidnight) {
    Call fax = MailerCall("f", "x", "05-Mar-26", "10:00", 1);
    fax.text4 = "Fax machine";
    Call id = MailerCall("i", "ID: 2:1/1", "05-Mar-26", "10:00", 1);
    Call night = MailerCall("n", "2:1/1", "06-Mar-26", "23:55", 10); // first record: no date
    Call bbsNight = MailerCall("b", "[BBS] 1,2,3", "06 Mar 2026", "23:55", 10);
    HistoryList list;
    LoadHistoryFile(list, Write("X.INH", {night, fax, id, bbsNight}), true, 1);
    // The fax call is dropped for its text4 and the "ID:" call for its text2. The two left run
    // past midnight, 23:55 plus 10 minutes, and the one with the empty date sorts first.
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].record.date, "");
    EXPECT_EQ(list.items[1].record.date, "06 Mar 2026"); // BBS entries keep their date

    HistoryList out;
    LoadHistoryFile(out,
                    Write("X.OUH", {MailerCall("p", "PhoneBook", "05-Mar-26", "10:00", 1),
                                    MailerCall("a", "2:1/1", "05-Mar-26", "10:00", 1),
                                    MailerCall("c", "2:1", "05-Mar-26", "10:00", 1)}),
                    false, 1);
    EXPECT_EQ(Users(out), (std::vector<std::string>{"a@1"}));
}

TEST_F(HistoryFiles, OnlyWholeRecordsAndMissingFiles) {
    std::string bytes = Calls({MailerCall("a", "x", "05-Mar-26", "10:00", 1)});
    // The 201 extra bytes are less than a whole record, so the tail is ignored and the complete
    // record before it still loads.
    testkit::WriteFile(dir / "P.INH", bytes + bytes.substr(0, 201));
    HistoryList list;
    LoadHistoryFile(list, dir / "P.INH", true, 1);
    EXPECT_EQ(list.items.size(), 1u);
    // A file that can't be found adds nothing and leaves the entries already loaded in place.
    LoadHistoryFile(list, dir / "MISSING.INH", true, 1);
    EXPECT_EQ(list.items.size(), 1u);
}

// A list that keeps only what a bulletin shows holds the same newest entries, in
// the same order, as the whole list would.
TEST_F(HistoryFiles, AKeptListEndsLikeTheWholeList) {
    std::vector<Call> calls;
    for (int i = 0; i < 1000; ++i) {
        // Days come out as 1, 8, 15 or 22 only, and the minutes repeat every 60 calls, so 1000
        // calls share 60 distinct keys and ties are plentiful. For i = 5 the result is 08-Mar-26
        // 10:05.
        int day = 1 + (i * 7) % 28;
        int minute = (i * 13) % 60;
        char user[16], date[16], time[8];
        std::snprintf(user, sizeof user, "u%d", i);
        std::snprintf(date, sizeof date, "%02d-Mar-26", day);
        std::snprintf(time, sizeof time, "10:%02d", minute);
        Call c = MailerCall(user, "x", date, time, 1);
        calls.push_back(c);
    }
    std::string a = Write("1.INH", calls);
    std::string b = Write("2.INH", calls);
    for (bool ordered : {true, false}) {
        HistoryList whole, kept;
        whole.ordered = kept.ordered = ordered;
        // The newest key, 22-Mar 10:59, comes up 17 times per node (i = 23, 83, up to 983). Node 1
        // sorts behind node 2 on equal keys, so the ordered list ends in exactly node 1's 17
        // entries, and loading node 2 into the full list must not push any of them out.
        kept.keep = 17;
        for (auto* l : {&whole, &kept}) {
            LoadHistoryFile(*l, a, true, 1);
            LoadHistoryFile(*l, b, true, 2);
        }
        ASSERT_EQ(kept.items.size(), 17u);
        auto w = Users(whole), k = Users(kept);
        EXPECT_EQ(std::vector<std::string>(w.end() - 17, w.end()), k) << ordered;
    }
}
