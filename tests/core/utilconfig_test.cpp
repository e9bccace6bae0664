// KVXUTIL.CMP: the 3,221-byte layout, defaults, short and damaged files, options.
#include "core/utilconfig.h"
#include "core_fixture.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A stored text is a length byte followed by that many characters: the bytes 04 'O' 'U' 'T' '1'
// give "OUT1". The cast matters where char is signed, since a length of 0xFF would otherwise turn
// into a huge count and take in the rest of the record.
std::string Text(const std::string& record, size_t offset) {
    return record.substr(offset + 1, static_cast<uint8_t>(record[offset]));
}

std::string Image(const UtilConfig& cfg) {
    auto image = EncodeUtilConfig(cfg);
    return std::string(image.begin(), image.end());
}

} // namespace

TEST(UtilConfig, DefaultsLaidOutByteForByte) {
    // The trailing backslash is deliberate: the directory has to come out without it.
    setenv("KVX", "C:\\MAILER\\", 1);
    SetDefaultConfig();
    unsetenv("KVX");
    EXPECT_EQ(gUtilConfig.MailerDir, "C:\\MAILER");

    // Starting from zeros makes the comparison cover the gaps and the unused tail of each text
    // field too, not just the values put in below.
    std::string expected(3221, '\0');
    corefix::PutText(expected, 0, "C:\\MAILER");
    corefix::PutText(expected, 1280, "LASTC$T.ANS");
    corefix::PutText(expected, 1536, "LASTC$T.ASC");
    corefix::PutText(expected, 2451, "MNLCALL.ANS");
    corefix::PutText(expected, 2707, "MNLCALL.ASC");
    // Low byte of the 16-bit CheckNodes; its high byte at 2964 stays 0.
    expected[2963] = 10;
    EXPECT_EQ(Image(gUtilConfig), expected);

    testkit::ScratchDir dir;
    ASSERT_EQ(SaveUtilConfig(dir / "KVXUTIL.CMP"), 0);
    EXPECT_EQ(testkit::ReadFile(dir / "KVXUTIL.CMP"), expected);
}

TEST(UtilConfig, EveryFieldAtItsOffset) {
    SetDefaultConfig();
    UtilConfig& c = MutableUtilConfig();
    c.MailerDir = "A";
    c.WohAnsFile = "B";
    c.WohAscFile = "C";
    c.LastCallAnsFile = "D";
    c.LastCallAscFile = "E";
    // The two bytes differ, so a swapped byte order would show: 0x1234 is stored as 34 12. Neither
    // is zero, which would end the literal it is compared with early.
    c.MaxEntries = 0x1234;
    c.UseHandles = true;
    c.Options = 0x0141;
    c.HiddenUsers = true;
    c.OutAnsFile = "F";
    c.OutAscFile = "G";
    c.ListDumbterm = true;
    c.RcvdMailDir = "H";
    c.SentMailDir = "I";
    c.LocalCalls = true;
    c.MultiLcAnsFile = "J";
    c.MultiLcAscFile = "K";
    c.CheckNodes = 0xABCD;
    c.MailerCfgFile = "L";
    std::string r = Image(c);
    ASSERT_EQ(r.size(), 3221u);
    // Most texts take 256 bytes, a length byte and up to 255 characters: 1800 + 256 = 2056 is
    // where the next one starts, and 2965 + 256 = 3221 is the end of the record.
    struct {
        size_t offset;
        const char* text;
    } texts[] = {{0, "A"},    {256, "B"},  {512, "C"},  {1280, "D"}, {1536, "E"}, {1800, "F"},
                 {2056, "G"}, {2313, "H"}, {2382, "I"}, {2451, "J"}, {2707, "K"}, {2965, "L"}};
    for (const auto& t : texts) EXPECT_EQ(Text(r, t.offset), t.text) << t.offset;
    EXPECT_EQ(r.substr(1792, 2), "\x34\x12");
    EXPECT_EQ(r.substr(1795, 2), std::string("\x41\x01"));
    EXPECT_EQ(r.substr(2963, 2), "\xCD\xAB");
    for (size_t flag : {1794u, 1799u, 2312u, 2450u}) EXPECT_EQ(r[flag], 1) << flag;

    // And back: a record read from these bytes has the same fields.
    UtilConfig back;
    DecodeUtilConfig(back, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    // Encoding the decoded copy again compares all the fields at once, including those without a
    // check of their own below.
    EXPECT_EQ(Image(back), r);
    EXPECT_EQ(back.MaxEntries, 0x1234);
    EXPECT_EQ(back.MailerCfgFile, "L");
    EXPECT_TRUE(back.LocalCalls);
}

TEST(UtilConfig, ShortFileKeepsDefaultsForTheRest) {
    testkit::ScratchDir dir;
    std::string full = corefix::CmpBytes("D:\\KVX");
    // Five bytes replace five, so later offsets do not move. The cut at 2000 falls inside this
    // field (1800 to 2055) but after its text, which still has to be read.
    full.replace(1800, 5, std::string("\x04OUT1", 5));
    testkit::WriteFile(dir / "KVXUTIL.CMP", full.substr(0, 2000));
    // Defaults go in before the read, which leaves alone what the file does not reach:
    // MultiLcAnsFile at 2451 and CheckNodes at 2963 lie past byte 2000.
    SetDefaultConfig();
    bool opened = false;
    ASSERT_EQ(ReadUtilConfigFile(dir / "KVXUTIL.CMP", opened), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(gUtilConfig.MailerDir, "D:\\KVX");
    EXPECT_EQ(gUtilConfig.OutAnsFile, "OUT1");
    EXPECT_EQ(gUtilConfig.MultiLcAnsFile, "MNLCALL.ANS");
    EXPECT_EQ(gUtilConfig.CheckNodes, 10);

    // opened is still true from the first read, so the failing call has to clear it itself.
    EXPECT_NE(ReadUtilConfigFile(dir / "MISSING.CMP", opened), 0);
    EXPECT_FALSE(opened);
}

TEST(UtilConfig, OptionsBits) {
    SetDefaultConfig();
    MutableUtilConfig().Options = 0x0041;
    EXPECT_TRUE(HasOption(OptRoutePointmail));
    EXPECT_TRUE(HasOption(OptDelExported));
    for (uint16_t other : {OptUseZones, OptSetSendFlag, OptNotifyDirect, OptDelMineEmpty,
                           OptDelAllSent, OptNoEndScreen, OptObDirsUntouched})
        EXPECT_FALSE(HasOption(other)) << other;
    // One toggle clears a set bit and the other sets a clear one: 0x0041 loses 0x0001 and gains
    // 0x0100, giving 0x0140, while 0x0040 stays.
    ToggleOption(OptDelExported);
    ToggleOption(OptObDirsUntouched);
    EXPECT_EQ(gUtilConfig.Options, 0x0140);
}

TEST(UtilConfig, DamagedLengthBytesStayInsideTheirFields) {
    // Every length byte 255: texts are cut to their field's maximum and the
    // fields never run into each other.
    std::string noise(3221, '\xFF');
    UtilConfig cfg;
    DecodeUtilConfig(cfg, reinterpret_cast<const uint8_t*>(noise.data()), noise.size());
    EXPECT_EQ(cfg.RcvdMailDir.size(), kMailDirMax);
    EXPECT_EQ(cfg.SentMailDir.size(), kMailDirMax);
    EXPECT_EQ(cfg.MailerDir.size(), 255u);
    EXPECT_EQ(cfg.MailerCfgFile.size(), 255u);
    // Written back, only the length bytes that were cut and the flags (written as 1)
    // differ: nothing runs over into the neighbouring fields.
    std::string expected = noise;
    // The mail directories hold 67 characters: 2313 + 1 + 67 = 2381, one spare byte before the
    // next field at 2382. The other texts have room for 255, so their length bytes come back
    // unchanged.
    expected[2313] = expected[2382] = 67;
    for (size_t flag : {1794u, 1799u, 2312u, 2450u}) expected[flag] = 1;
    EXPECT_EQ(Image(cfg), expected);
}

TEST(UtilConfig, WriterCutsLongTextsAndKeepsReservedBytes) {
    std::string withReserved = corefix::CmpBytes("C:\\MAILER");
    withReserved[800] = 'r'; // reserved area
    withReserved[1797] = 'q';
    SetDefaultConfig();
    // Decoding into the global configuration carries the reserved bytes along with the fields,
    // which is how the save below can write them back.
    DecodeUtilConfig(MutableUtilConfig(), reinterpret_cast<const uint8_t*>(withReserved.data()),
                     withReserved.size());
    MutableUtilConfig().RcvdMailDir = std::string(100, 'd');
    testkit::ScratchDir dir;
    ASSERT_EQ(SaveUtilConfig(dir / "KVXUTIL.CMP"), 0);
    std::string r = testkit::ReadFile(dir / "KVXUTIL.CMP");
    ASSERT_EQ(r.size(), 3221u);
    EXPECT_EQ(Text(r, 2313), std::string(67, 'd'));
    // A 68th 'd' would land here.
    EXPECT_EQ(r[2381], '\0'); // the byte after the field is untouched
    EXPECT_EQ(r[800], 'r');
    EXPECT_EQ(r[1797], 'q');
}

// The writer puts the new record in place whole: a reader that has the old file open
// keeps reading the old record, a refused save leaves the old file, nothing is left beside it.
TEST(UtilConfig, WriterReplacesTheFileWhole) {
    testkit::ScratchDir dir;
    const std::string path = dir / "KVXUTIL.CMP";
    testkit::WriteFile(path, corefix::CmpBytes("C:\\OLD"));

    plat::File reader;
    // Opened before the save and held across it; a reader opened afterwards would see the new
    // record and prove nothing.
    ASSERT_EQ(plat::Open(reader, path, plat::Access::Read, plat::Share::DenyNone), 0);
    SetDefaultConfig();
    MutableUtilConfig().MailerDir = "C:\\NEW";
    ASSERT_EQ(SaveUtilConfig(path), 0);
    char first[8] = {};
    // Eight bytes cover the length byte, the six characters of "C:\\OLD" and one more.
    ASSERT_EQ(plat::ReadExact(reader, first, sizeof first), 0);
    EXPECT_EQ(std::string(first + 1, 6), "C:\\OLD");
    EXPECT_EQ(plat::Close(reader), plat::kOk);

    std::string saved = testkit::ReadFile(path);
    ASSERT_EQ(saved.size(), 3221u);
    EXPECT_EQ(Text(saved, 0), "C:\\NEW");

    ASSERT_EQ(plat::SetAttributes(path, plat::kAttrReadOnly), 0);
    // The text in memory now differs from the file, so a refused save that wrote anyway would be
    // noticed.
    MutableUtilConfig().MailerDir = "C:\\REFUSED";
    EXPECT_EQ(SaveUtilConfig(path), plat::kAccessDenied);
    ASSERT_EQ(plat::SetAttributes(path, plat::kAttrArchive), 0);
    EXPECT_EQ(Text(testkit::ReadFile(path), 0), "C:\\NEW");

    plat::Search s;
    plat::FindEntry e;
    std::vector<std::string> names;
    for (int rc = plat::FindFirst(s, dir / "*.*", 0, e); rc == 0; rc = plat::FindNext(s, e))
        names.push_back(e.name);
    // The exact list also catches a leftover from the refused save, not only from the successful
    // one.
    EXPECT_EQ(names, std::vector<std::string>{"KVXUTIL.CMP"});
}
