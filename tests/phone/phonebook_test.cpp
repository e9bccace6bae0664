/*
 * Checks the phonebook converter from single flag words up to a whole run on the screen. The
 * record and parser tests feed it byte strings assembled by the phonefix helpers, so the expected
 * values rest on known field widths and not on sample files. Reading goes from raw bytes to
 * PhonebookEntry values, and the writer tests start from such entries made by hand. The last tests
 * run ConvertPhonebook on a headless console and read its cells back, so each sets that console up
 * first.
 */
#include "phone/phonebook.h"
#include "phone/phonebook_fixture.h"

#include "platform/console.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

using namespace phonefix;

namespace {

// The pointer goes into s itself, so s must be a named string that outlives the read; a temporary
// would be gone after the full expression.
const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(CapabilityList, FlagWords) {
    struct Case {
        uint16_t flags;
        const char* list;
    };
    // Bit 0 is HOT, then upwards HUSH, MORE, FSED, NEWS, MAIL, FILE and CLR in bit 7. So 0x0021,
    // bits 0 and 5, gives HOT,MAIL after the fixed ZAP,CHT. Zero is a case of its own: it lists
    // everything but HUSH, in another order.
    const Case cases[] = {
        {0x0000, "ZAP,CHT,NEWS,MAIL,FILE,HOT,CLR,MORE,FSED"},
        {0x0021, "ZAP,CHT,HOT,MAIL"},
        {0x0100, "ZAP,CHT"}, // only bits above the table: the trailing comma goes
        {0x00FF, "ZAP,CHT,HOT,HUSH,MORE,FSED,NEWS,MAIL,FILE,CLR"},
        {0x8082, "ZAP,CHT,HUSH,CLR"},
    };
    // The flags are printed in decimal on a failure: 0x8082 shows as 32898.
    for (const auto& c : cases) EXPECT_EQ(CapabilityList(c.flags), c.list) << c.flags;
}

TEST(PhonebookRecords, FieldsOfEachLayout) {
    const std::string term = TerminateRecord("Point BBS", "+49 30 123 456", "geheim");
    // The readers get a bare pointer without a length, so a record of the wrong size has to stop
    // the test before the read. Here 31 + 45 + 171 makes 247 bytes.
    ASSERT_EQ(term.size(), kTerminateRecordSize);
    PhonebookEntry e = ReadTerminateRecord(Bytes(term));
    EXPECT_EQ(e.SystemName, "Point BBS");
    EXPECT_EQ(e.Phone, "+4930123456");
    EXPECT_EQ(e.Password, "geheim");
    EXPECT_EQ(e.CapabilityFlags, 0);

    // The two bytes of 0x1234 differ, so flags read in the wrong byte order would show up as
    // 0x3412.
    const std::string fd202 = Fd202Record("Old Door", "1 800 555 0199", 0x1234);
    ASSERT_EQ(fd202.size(), kFd202RecordSize);
    e = ReadFd202Record(Bytes(fd202));
    EXPECT_EQ(e.SystemName, "Old Door");
    EXPECT_EQ(e.Phone, "18005550199");
    EXPECT_EQ(e.Password, "");
    EXPECT_EQ(e.CapabilityFlags, 0x1234);

    const std::string fd220 = Fd220Record("New Door", " 0 1 ", "SECRET", 0xA521);
    ASSERT_EQ(fd220.size(), kFd220RecordSize);
    e = ReadFd220Record(Bytes(fd220));
    EXPECT_EQ(e.SystemName, "New Door");
    EXPECT_EQ(e.Phone, "01");
    EXPECT_EQ(e.Password, "SECRET");
    EXPECT_EQ(e.CapabilityFlags, 0xA521);
}

// A length byte beyond its field must not pull in the next field's bytes (or, for the
// last field, bytes beyond the record).
TEST(PhonebookRecords, OversizedLengthBytesAreCutToTheField) {
    const std::string name30(30, 'N');
    // A field holds one byte less than its width, because the length byte counts towards it. The
    // phone's 200 is cut to 34: "12 34" and 29 fill bytes, of which the space is then dropped.
    std::string rec = Field(name30, 31, 255) + Field("12 34", 35, 200) +
                      Field(std::string(29, 'p'), 30, 31) + Word(0) + std::string(9, 'z');
    PhonebookEntry e = ReadFd220Record(Bytes(rec));
    EXPECT_EQ(e.SystemName, name30);
    EXPECT_EQ(e.Phone, "1234" + std::string(29, '#'));
    EXPECT_EQ(e.Password, std::string(29, 'p'));

    // Lengths equal to the full width are just one too many: 31 must become 30, and 48 must become
    // 47.
    rec = Field("Name", 31, 31) + Field("5", 48, 48) + Word(0x20) + std::string(9, 'z');
    e = ReadFd202Record(Bytes(rec));
    EXPECT_EQ(e.SystemName, "Name" + std::string(26, '#'));
    EXPECT_EQ(e.Phone.size(), 47u);

    rec = Field("T", 31) + Field("9", 45) + Field("pw", 171, 255);
    e = ReadTerminateRecord(Bytes(rec));
    EXPECT_EQ(e.Password, "pw" + std::string(168, '#'));
}

TEST(ParsePhonebook, WholeRecordsOnly) {
    std::vector<PhonebookEntry> entries;
    const std::string two = Fd202Record("A", "1", 0) + Fd202Record("B", "2", 0);
    ASSERT_EQ(ParsePhonebook(two, kModeFd202, entries), ParseResult::Ok);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].SystemName, "B");

    // entries still holds the two records from above, so this also shows that a parse replaces the
    // old contents.
    EXPECT_EQ(ParsePhonebook("", kModeFd220, entries), ParseResult::Ok);
    EXPECT_TRUE(entries.empty());
    // The header claims 99 entries but no record follows; the result is an empty book, not an
    // error.
    EXPECT_EQ(ParsePhonebook(TerminateHeader(), kModeTerminate, entries), ParseResult::Ok);
    EXPECT_TRUE(entries.empty());

    EXPECT_EQ(ParsePhonebook(two.substr(0, two.size() - 1), kModeFd202, entries),
              ParseResult::PartialRecord);
    // a 2.20 book read as 2.02 does not come out as whole records
    EXPECT_EQ(ParsePhonebook(Fd220Record("A", "1", "", 0), kModeFd202, entries),
              ParseResult::PartialRecord);
    EXPECT_EQ(ParsePhonebook(TerminateHeader() + "x", kModeTerminate, entries),
              ParseResult::PartialRecord);
    // One byte short of the 101-byte header. Unlike the FrontDoor layouts, an empty file is an
    // error here too.
    EXPECT_EQ(ParsePhonebook(TerminateHeader().substr(0, 100), kModeTerminate, entries),
              ParseResult::ShortHeader);
    EXPECT_EQ(ParsePhonebook("", kModeTerminate, entries), ParseResult::ShortHeader);
}

TEST(BbsDataEntry, LinesPresentOnlyForTextsTheEntryHas) {
    std::string out;
    // Without a name only the BBS-System line is missing; the others and the separator still come.
    WriteBbsDataEntry(out, {"", "555", "pw", 0x0001}, kModeFd220);
    EXPECT_EQ(out, " Password   pw\r\n Phone      555\r\n Capability ZAP,CHT,HOT\r\n"
                   ";-----------------------------------------------\r\n");
    out.clear();
    // Here the missing name suppresses the whole entry, separator included, although phone and
    // password are set.
    WriteBbsDataEntry(out, {"", "555", "pw", 0}, kModeTerminate);
    EXPECT_EQ(out, "");
    WriteBbsDataEntry(out, {"Only Name", "", "", 0}, kModeTerminate);
    EXPECT_EQ(out, "BBS-System  Only Name\r\n Capability ZAP,CHT,NEWS,MAIL,FILE,HOT,CLR,MORE,"
                   "FSED\r\n;-----------------------------------------------\r\n");
}

TEST(PhonebookPath, SeparatorFitsTheDirectory) {
    // An existing trailing separator is not doubled. Otherwise the directory decides: a drive or
    // an empty string gets a backslash, a Unix or plain relative path a slash.
    EXPECT_EQ(PhonebookPath("C:\\FD", "TERMPHON.FD"), "C:\\FD\\TERMPHON.FD");
    EXPECT_EQ(PhonebookPath("C:\\FD\\", "TERMPHON.FD"), "C:\\FD\\TERMPHON.FD");
    EXPECT_EQ(PhonebookPath("C:", "TERMPHON.FD"), "C:\\TERMPHON.FD");
    EXPECT_EQ(PhonebookPath("/srv/term", "TERMINAT.FON"), "/srv/term/TERMINAT.FON");
    EXPECT_EQ(PhonebookPath("/srv/term/", "TERMINAT.FON"), "/srv/term/TERMINAT.FON");
    EXPECT_EQ(PhonebookPath("term", "TERMINAT.FON"), "term/TERMINAT.FON");
    EXPECT_EQ(PhonebookPath("", "TERMINAT.FON"), "\\TERMINAT.FON");
}

// The screen as the sysop sees it: title and usage in their colours.
TEST(ConvertPhonebookScreen, TitleAndUsageColours) {
    plat::ConsoleInit(plat::ConsoleMode::Headless);
    // A mode without a directory brings up the usage screen.
    ConvertPhonebook({"3"});
    auto attrAt = [](int x, int y) { return plat::ReadCellAt(x, y).attr; };

    EXPECT_EQ(plat::ScreenRowText(1).substr(0, 14), "KVUPHONE 1.02\xFD");
    // Columns count from 1: the title's 13 characters put this one in column 14.
    EXPECT_EQ(plat::ReadCellAt(14, 1).ch, 0xFD);
    EXPECT_EQ(attrAt(1, 1), 0x0F);
    EXPECT_EQ(attrAt(14, 1), 0x0F);
    EXPECT_EQ(attrAt(29, 1), 0x0B); // the 'P' of PHONEBOOK
    EXPECT_EQ(plat::ReadCellAt(29, 1).ch, 'P');

    EXPECT_EQ(plat::ScreenRowText(3).rfind("This converter will convert", 0), 0u);
    EXPECT_EQ(plat::ScreenRowText(7).rfind("Usage: KVUPHONE.EXE <MODE> <Dir>", 0), 0u);
    EXPECT_EQ(plat::ScreenRowText(11).rfind("   2  Convert FrontDoors 2.02 TERMPHON.FD", 0), 0u);
    EXPECT_EQ(attrAt(4, 11), 0x0B);
    EXPECT_EQ(attrAt(7, 11), 0x0F);
    EXPECT_EQ(plat::ScreenRowText(14).rfind("Example:     KVXPHONE.EXE 3 C:\\FD", 0), 0u);
    EXPECT_EQ(attrAt(1, 14), 0x07);
    EXPECT_EQ(attrAt(14, 14), 0x0E);
    // The colours must not leak into whatever is written after the run.
    EXPECT_EQ(TextAttr(), 0x07);
}

TEST(ConvertPhonebookScreen, FatalEndsTheRunWithExitCode0) {
    plat::ConsoleInit(plat::ConsoleMode::Headless);
    try {
        // Fatal leaves by throwing ProgramExit, so reaching the next line means that the unknown
        // mode was accepted.
        ConvertPhonebook({"7", "."});
        FAIL() << "Fatal did not end the run";
    } catch (const plat::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(plat::ScreenRowText(3).rfind("Fatal: Unknown mode!", 0), 0u);
}

} // namespace
