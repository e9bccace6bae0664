// The mailer configuration reader: line rules, keywords, macros, colours,
// INCLUDE, and what bad files do to a run.
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Used only inside EXPECT macros, where a plain bool is wanted. An empty part is found in any
// text, so pass the full wording expected.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The values of the lines the reader hands on, as the handlers received them.
std::vector<std::string> gHandedOn;

// Brings the global state these tests share back to a known start: an empty record, no handed-on
// lines, handlers that note what they get, and a run that started on 8 January 2026. Call it
// before setting a node number or port, since it resets the run context and the record those live
// in.
void FreshConfig() {
    ResetMailerConfig();
    gHandedOn.clear();
    // Each handler puts its own keyword before the value, so gHandedOn shows not only what was
    // handed on but also which handler got it and in what order. The lambdas capture nothing and
    // reach the list as a global.
    SetConfigLineHandlers({
        [](const std::string& value) { gHandedOn.push_back("DOMAIN " + value); },
        [](const std::string& value) { gHandedOn.push_back("NODEDATA " + value); },
        [](const std::string& value) { gHandedOn.push_back("NODEDATAFILE " + value); },
    });
    ResetRunContext();
    MutableRunContext().StartDate.year = 2026;
    MutableRunContext().StartDate.month = 1;
    MutableRunContext().StartDate.day = 8;
}

// Reads lines (CR LF) from a file of a scratch directory.
void ReadLines(const testkit::ScratchDir& dir, const std::vector<std::string>& lines) {
    // Writes the same k.cfg at each call, so a second call in one test replaces the first file.
    // The lines are stored as given; nothing is escaped or trimmed here.
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    testkit::WriteFile(dir / "k.cfg", text);
    ReadMailerConfig(dir / "k.cfg");
}

} // namespace

// Checks one line at a time, without a file. A leading %NAME=value% is a condition on the
// environment and is stripped when it holds; a %NAME% later in the line is replaced by the
// variable's value. Macros such as $T are left alone at this stage: D:\NET$T comes back unchanged,
// and ExpandMacros is tested on its own below.
TEST(ParseConfigLine, KeywordsValuesConditionsAndSubstitution) {
    setenv("KVXT_TASK", "2", 1);
    setenv("KVXT_LOGDIR", "C:\\LOG", 1);
    // The variable must really be undefined for the rows that name it, even if the shell that
    // started the tests had set it.
    unsetenv("KVXT_UNSET");
    struct Case {
        const char* line;
        bool keywordLine;
        const char* keyword;
        const char* value;
    } cases[] = {
        {"", false, "", ""},
        {"  ;NETMAIL X", false, "", ""},
        {"netmail d:\\mail", true, "NETMAIL", "d:\\mail"},
        {"   Outbound    C:\\Out   ", true, "OUTBOUND", "C:\\Out"},
        {"SHORTLOG", true, "SHORTLOG", ""},
        {"version7 ", true, "VERSION7", ""},
        {"%KVXT_TASK=2% NETMAIL D:\\NET$T", true, "NETMAIL", "D:\\NET$T"},
        {"%KVXT_TASK=3% NETMAIL D:\\NET$T", false, "", ""},
        {"%KVXT_TASK=% NETMAIL X", false, "", ""},
        {"%KVXT_UNSET=% NETMAIL X", true, "NETMAIL", "X"},  // undefined counts as empty
        {"%kvxt_task=2% NETMAIL X", false, "", ""},         // the name as written
        {"%KVXT_LOGDIR=c:\\log% NETMAIL X", false, "", ""}, // the value with its case
        {"%KVXT_TASK=2%", false, "", ""},                   // the condition alone
        {"%KVXT_TASK=2%   ; comment", false, "", ""},
        {"%KVXT_TASK% NETMAIL X", true, "%KVXT_TASK%", "NETMAIL X"}, // no "=": no condition
        {"LOGFILE %KVXT_LOGDIR%\\KORVEX.LOG", true, "LOGFILE", "C:\\LOG\\KORVEX.LOG"},
        {"LOGFILE %KVXT_UNSET%\\KORVEX.LOG", true, "LOGFILE", "\\KORVEX.LOG"},
        {"LOGFILE C:\\%KVXT_LOGDIR", true, "LOGFILE", "C:\\%KVXT_LOGDIR"}, // no closing %
        {"X %KVXT_TASK%-%KVXT_TASK%", true, "X", "2-%KVXT_TASK%"},         // only the first
    };
    for (const Case& c : cases) {
        std::string keyword, value;
        EXPECT_EQ(ParseConfigLine(c.line, keyword, value), c.keywordLine) << c.line;
        // For a line that yields no keyword the contents of keyword and value are left open. The
        // empty strings in those rows only fill the struct.
        if (!c.keywordLine) continue;
        EXPECT_EQ(keyword, c.keyword) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
    // The environment belongs to the whole process, so a variable left set would be seen by the
    // tests that run after this one.
    unsetenv("KVXT_TASK");
    unsetenv("KVXT_LOGDIR");
}

// $T is the node number and $P the port of the configuration; the star macros come from the start
// date, each two digits wide. P$P-*DD*MM*YY therefore gives P3-080126 with port 3 and the date
// FreshConfig sets.
TEST(ExpandMacros, NodePortAndStartDate) {
    FreshConfig();
    MutableRunContext().NodeNumber = 2;
    MutableMailerConfig().ComPort = 3;
    EXPECT_EQ(ExpandMacros("LOG\\*WW.TXT"), "LOG\\02.TXT"); // 8 January: 8 div 7 + 1
    EXPECT_EQ(ExpandMacros("D:\\NET$T\\$T"), "D:\\NET2\\2");
    EXPECT_EQ(ExpandMacros("P$P-*DD*MM*YY"), "P3-080126");
    EXPECT_EQ(ExpandMacros("$t *dd"), "$t *dd"); // macros are upper case

    // Clears the whole date before filling in three fields, so nothing of FreshConfig's date
    // remains. By the formula above, day 366 gives 366 div 7 = 52, plus 1 = 53.
    MutableRunContext().StartDate = {};
    MutableRunContext().StartDate.year = 2024; // a leap year
    MutableRunContext().StartDate.month = 12;
    MutableRunContext().StartDate.day = 31; // day 366
    EXPECT_EQ(ExpandMacros("*WW"), "53");
    MutableRunContext().StartDate.day = 1;
    MutableRunContext().StartDate.month = 1;
    // 1 div 7 is 0, plus 1 makes week 1, written with a leading zero.
    EXPECT_EQ(ExpandMacros("*WW"), "01");
}

TEST(ReadMailerConfig, Keywords) {
    FreshConfig();
    testkit::ScratchDir dir;
    // Node 4 supplies the $T in the NETMAIL and NODEDATAFILE lines. The variable set next only
    // decides which of the two conditional OUTBOUND lines counts; it does not set the node.
    MutableRunContext().NodeNumber = 4;
    setenv("KVXT_TASK", "4", 1);
    ReadLines(dir,
              {"COMPORT 2", "NETMAIL D:\\NET$T\\", "%KVXT_TASK=4% OUTBOUND C:\\OUT$P",
               "%KVXT_TASK=3% OUTBOUND C:\\WRONG", "LOGFILE C:\\LOG\\K.LOG", "SEMAPHOR C:\\SEM",
               "NODELIST C:\\NODELIST", "SYSOP " + std::string(50, 's'), "SHORTLOG", "VERSION7",
               "AKA 2:240/5.0@fidonet", "AKA\t1:100/3", "DOMAIN fidonet nodex 1 2 3",
               "NODEDATA 2:240/1 pw x", "NODEDATAFILE C:\\NODE$T.CFG", "COLOR 07 01 15 04",
               "UNKNOWN keyword is ignored"});
    unsetenv("KVXT_TASK");
    const MailerConfig& mc = MutableMailerConfig();
    EXPECT_EQ(mc.ComPort, 2);
    // ReadMailerConfig keeps the final backslash of NETMAIL and adds none to SEMAPHOR, but
    // NODELIST does get one. The other directories get their final form in LoadMailerConfig, so
    // code that calls the reader directly must not count on it.
    EXPECT_EQ(mc.NetmailDir, "D:\\NET4\\");
    EXPECT_EQ(mc.OutboundDir, "C:\\OUT2");
    EXPECT_EQ(mc.LogFile, "C:\\LOG\\K.LOG");
    EXPECT_EQ(mc.SemaphoreDir, "C:\\SEM");
    EXPECT_EQ(mc.NodelistDir, "C:\\NODELIST\\");
    // The name is given with 50 characters and kept with 40.
    EXPECT_EQ(mc.SysopName, std::string(40, 's'));
    EXPECT_TRUE(mc.ShortLog);
    EXPECT_TRUE(mc.Version7);
    // AKAs are stored from slot 1 on, and AkaCount is one more than the number stored: two lines
    // give 3. The first AKA also becomes MainAka. A missing point reads as .0, a domain after @
    // does not show in the formatted address, and a tab separates keyword and value as well as a
    // space.
    EXPECT_EQ(FormatAddress(mc.Akas[1]), "2:240/5.0");
    EXPECT_EQ(FormatAddress(mc.MainAka), "2:240/5.0");
    EXPECT_EQ(FormatAddress(mc.Akas[2]), "1:100/3.0");
    EXPECT_EQ(mc.AkaCount, 3);
    EXPECT_EQ(gHandedOn,
              (std::vector<std::string>{"DOMAIN fidonet nodex 1 2 3", "NODEDATA 2:240/1 pw x",
                                        "NODEDATAFILE C:\\NODE4.CFG"}));
    // Each pair is foreground then background, packed as foreground + 16 * background: 07 01 gives
    // 7 + 16 = 0x17, and 15 04 gives 15 + 64 = 0x4F. Slot 3 has no pair in the line and keeps its
    // default.
    EXPECT_EQ(mc.Colors[1], 0x17);
    EXPECT_EQ(mc.Colors[2], 0x4F);
    EXPECT_EQ(mc.Colors[3], 0x3B);
    EXPECT_EQ(mc.TextColor, 0x07);
}

// The start-up's read: a /TOSS folder unless a NETMAIL line names one, and the
// directories in the form the commands join names to.
TEST(LoadMailerConfig, NetmailFolderDirectoriesAndMainAka) {
    // The two files differ on purpose: a.cfg has no NETMAIL line, so the folder passed in is used,
    // while b.cfg has one, which wins over it. Netmail and outbound end without a separator, the
    // semaphore directory with one.
    FreshConfig();
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "a.cfg", "OUTBOUND C:\\OUT\\\r\nSEMAPHOR C:\\SEM2\r\nAKA 2:240/5\r\n");
    testkit::WriteFile(dir / "b.cfg", "NETMAIL D:\\NET\\\r\nSEMAPHOR C:\\SEM\r\n");
    LoadMailerConfig(dir / "a.cfg", "C:\\TOSSED");
    EXPECT_EQ(gMailerConfig.NetmailDir, "C:\\TOSSED");
    EXPECT_EQ(gMailerConfig.OutboundDir, "C:\\OUT");
    EXPECT_EQ(gMailerConfig.SemaphoreDir, "C:\\SEM2\\");
    EXPECT_EQ(FormatAddress(gMailerConfig.MainAka), "2:240/5.0");
    LoadMailerConfig(dir / "b.cfg", "C:\\TOSSED");
    EXPECT_EQ(gMailerConfig.NetmailDir, "D:\\NET");
    EXPECT_EQ(gMailerConfig.SemaphoreDir, "C:\\SEM\\");
    // A count of 1 means no AKA at all, because numbering starts at slot 1.
    EXPECT_EQ(gMailerConfig.AkaCount, 1); // a fresh record: the first file's AKA is gone
}

TEST(ReadMailerConfig, NodelistKeepsAnExistingSeparator) {
    FreshConfig();
    testkit::ScratchDir dir;
    ReadLines(dir, {"NODELIST C:\\NL\\"});
    EXPECT_EQ(gMailerConfig.NodelistDir, "C:\\NL\\");
    // A forward slash at the end counts as a separator too, so no backslash is added after a POSIX
    // path. NODELIST given again replaces the earlier value.
    ReadLines(dir, {"NODELIST /srv/nodelist/"});
    EXPECT_EQ(gMailerConfig.NodelistDir, "/srv/nodelist/");
}

// colors[0] in the rows is a filler, as slots run from 1 to 8. In the full row TextColor comes out
// equal to the fourth pair, 7 + 16 * 8 = 0x87; in the rows with fewer pairs it stays 0x07. A lone
// foreground gets background 0, and 99 99 gives 1683, of which one byte, 0x93, is kept.
TEST(ParseColors, PairsSeparatorsAndBadNumbers) {
    struct Case {
        const char* value;
        std::array<uint8_t, 9> colors;
        uint8_t textColor;
    } cases[] = {
        {"07 01 15 04", {0, 0x17, 0x4F, 0x3B, 0x31, 0x3E, 0x17, 0x1E, 0x1F}, 0x07},
        {"01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 00",
         {0, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F},
         0x87},
        // "7 " is no number, and the short field shifts the rest: 15 is read as background.
        {"7 1 15 04", {0, 0xF0, 0x04, 0x3B, 0x31, 0x3E, 0x17, 0x1E, 0x1F}, 0x07},
        {"07,01,15,04", {0, 0x17, 0x4F, 0x3B, 0x31, 0x3E, 0x17, 0x1E, 0x1F}, 0x07},
        {"07", {0, 0x07, 0x70, 0x3B, 0x31, 0x3E, 0x17, 0x1E, 0x1F}, 0x07},
        {"99 99",
         {0, static_cast<uint8_t>(99 + 16 * 99), 0x70, 0x3B, 0x31, 0x3E, 0x17, 0x1E, 0x1F},
         0x07},
    };
    for (const Case& c : cases) {
        // Every row starts from the defaults, so the slots its value does not reach show the
        // default colours and not those of the row before.
        ResetMailerConfig();
        ParseColors(c.value);
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(gMailerConfig.Colors[i], c.colors[i]) << c.value << " colour " << i;
        EXPECT_EQ(gMailerConfig.TextColor, c.textColor) << c.value;
    }
}

TEST(ReadMailerConfig, AtMostEightyAkas) {
    FreshConfig();
    testkit::ScratchDir dir;
    std::vector<std::string> lines;
    for (int i = 1; i <= 300; ++i) lines.push_back("AKA 2:240/" + std::to_string(i));
    ReadLines(dir, lines);
    // Slots 1 to 80 are filled and the count stops at 81; the other 220 lines are dropped without
    // an error. Slot 0 must stay empty, so a surplus address may not land there either.
    EXPECT_EQ(gMailerConfig.AkaCount, 81);
    EXPECT_EQ(FormatAddress(gMailerConfig.Akas[1]), "2:240/1.0");
    EXPECT_EQ(FormatAddress(gMailerConfig.Akas[80]), "2:240/80.0");
    EXPECT_EQ(FormatAddress(gMailerConfig.Akas[0]), "0:0/0.0");
}

TEST(ReadMailerConfig, IncludeAtThePlaceOfItsLine) {
    FreshConfig();
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "inc.cfg", "NETMAIL C:\\FROMINC\r\nAKA 1:1/1\r\n");
    ReadLines(dir, {"NETMAIL C:\\BEFORE", "AKA 2:2/2", "INCLUDE " + (dir / "inc.cfg"),
                    "OUTBOUND C:\\AFTER"});
    // The included lines take effect after those before the INCLUDE line. Were the file read ahead
    // of them, NETMAIL would end as C:\BEFORE and 1:1/1 would stand in slot 1. OUTBOUND shows that
    // reading goes on after the INCLUDE.
    EXPECT_EQ(gMailerConfig.NetmailDir, "C:\\FROMINC");
    EXPECT_EQ(gMailerConfig.OutboundDir, "C:\\AFTER");
    EXPECT_EQ(FormatAddress(gMailerConfig.Akas[2]), "1:1/1.0");
}

TEST(ReadMailerConfig, LongLinesComeInPartsOf255) {
    FreshConfig();
    testkit::ScratchDir dir;
    // The second part of a long line is a line of its own.
    ReadLines(dir, {"SYSOP " + std::string(249, 'x') + "NETMAIL C:\\SECOND",
                    "OUTBOUND " + std::string(5000, 'o'), "LOGFILE C:\\LOG\\K.LOG"});
    // "SYSOP " and 249 letters make exactly 255 characters, so NETMAIL begins the next part and is
    // read as a keyword. In the same way "OUTBOUND " leaves 246 of its 5000 letters in the first
    // part; the remaining parts hold only letters, name no keyword and are ignored.
    EXPECT_EQ(gMailerConfig.SysopName, std::string(40, 'x'));
    EXPECT_EQ(gMailerConfig.NetmailDir, "C:\\SECOND");
    EXPECT_EQ(gMailerConfig.OutboundDir, std::string(246, 'o'));
    EXPECT_EQ(gMailerConfig.LogFile, "C:\\LOG\\K.LOG");
}

TEST(ReadMailerConfig, BinaryGarbageBetweenLines) {
    FreshConfig();
    testkit::ScratchDir dir;
    std::string garbage;
    // A fixed seed and wrapping unsigned arithmetic give the same bytes in every run, so a failure
    // can be repeated.
    uint32_t x = 777;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        garbage += static_cast<char>(x >> 16);
    }
    // The line end after each block of garbage matters: without it the next keyword would be the
    // tail of a garbage line and not be seen.
    testkit::WriteFile(dir / "k.cfg", garbage + "\r\nNETMAIL C:\\GOOD\r\nAKA 2:240/5\r\n" +
                                          garbage + "\r\nOUTBOUND C:\\OUT\r\n");
    ReadMailerConfig(dir / "k.cfg");
    EXPECT_EQ(gMailerConfig.NetmailDir, "C:\\GOOD");
    EXPECT_EQ(gMailerConfig.OutboundDir, "C:\\OUT");
    // For fields the good lines do not set, or that garbage might add to, only the size limits are
    // checked.
    EXPECT_LE(gMailerConfig.SysopName.size(), 40u);
    EXPECT_LE(gMailerConfig.LogFile.size(), 255u);
    EXPECT_LE(gMailerConfig.AkaCount, 81);
}

TEST(KvxutilConfig, IncludeOfAMissingFileEndsTheRun) {
    corefix::MiniSystem sys;
    sys.StandardConfig("korvex1.cfg", {"INCLUDE C:\\MAILER\\MISSING.CFG"});
    auto r = sys.Run({"/PINT", "x"});
    EXPECT_EQ(r.exitCode, 2);
    // The LOGFILE line stands before the INCLUDE, yet the message goes to the early error log: the
    // configured log is not in use while the configuration is still being read. The absent
    // korvex.int shows that /PINT was never carried out.
    EXPECT_TRUE(Contains(sys.EarlyLog(), "KvU  C:\\MAILER\\MISSING.CFG not found\r\n"));
    EXPECT_FALSE(testkit::Exists(sys.mailer + "/korvex.int"));
}

TEST(KvxutilConfig, SelfIncludeEndsAtTheDepthLimit) {
    corefix::MiniSystem sys;
    // For node 1 the $T makes this KORVEX1.CFG, the very file it stands in. The message below
    // names the file with the macro already expanded.
    sys.StandardConfig("korvex1.cfg", {"INCLUDE C:\\MAILER\\KORVEX$T.CFG"});
    auto r = sys.Run({"/PINT", "x"});
    EXPECT_EQ(r.exitCode, kIncludeTooDeepExitCode);
    // Pins the number itself, because the check above would follow the constant if it were
    // changed.
    EXPECT_EQ(kIncludeTooDeepExitCode, 4);
    std::string early = sys.EarlyLog();
    EXPECT_TRUE(Contains(early, "KvU  INCLUDE of C:\\MAILER\\KORVEX1.CFG nested more than 16 "
                                "files deep; does a file include itself?\r\n"))
        << early;
    EXPECT_TRUE(Contains(r.out, "Please configure KORVEX correctly!"));
    EXPECT_FALSE(testkit::Exists(sys.mailer + "/korvex.int"));
}

// A chain of INCLUDE files is read up to 16 files deep, the configuration itself
// the first of them; the 17th ends the run.
TEST(KvxutilConfig, IncludesNestSixteenFilesDeep) {
    for (int files : {16, 17}) {
        SCOPED_TRACE(files);
        corefix::MiniSystem sys;
        sys.StandardConfig("korvex1.cfg", {"INCLUDE C:\\MAILER\\INC2.CFG"});
        // korvex1.cfg is the first file and includes inc2; each file from inc2 up to the last but
        // one includes the next. With 16 the chain ends at inc16, which holds only an AKA; with
        // 17, inc16 still includes inc17, one file too deep.
        for (int n = 2; n < files; ++n)
            sys.Config("inc" + std::to_string(n) + ".cfg",
                       {"INCLUDE C:\\MAILER\\INC" + std::to_string(n + 1) + ".CFG"});
        sys.Config("inc" + std::to_string(files) + ".cfg", {"AKA 2:240/6"});
        auto r = sys.Run({"/PINT", "x"});
        EXPECT_EQ(r.exitCode, files == 16 ? 0 : kIncludeTooDeepExitCode) << r.out << r.err;
        EXPECT_EQ(Contains(sys.EarlyLog(), "nested more than 16 files deep"), files == 17);
    }
}

TEST(KvxutilConfig, MacrosAndPosixPaths) {
    corefix::MiniSystem sys;
    // A system kept in POSIX paths: the log and the status file land where named.
    std::string log = sys.dir / "plog";
    testkit::MakeDirs(log);
    // Replaces the fixture's KVXUTIL.CMP, which names C:\MAILER, with one that gives the mailer
    // directory as a POSIX path.
    testkit::WriteFile(sys.prog + "/KVXUTIL.CMP", corefix::CmpBytes(sys.mailer));
    sys.Config("korvex7.cfg", {"LOGFILE " + log + "/node$T/korvex.log", "AKA 2:240/5"});
    // The log's directory has to exist before the run, as a log that cannot be opened loses its
    // lines. /NODE7 selects korvex7.cfg and also turns node$T into node7.
    testkit::MakeDirs(log + "/node7");
    auto r = sys.Run({"/NODE7", "/PINT", "posix"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(testkit::Exists(log + "/node7/KVXUT7.LOG"));
    EXPECT_EQ(corefix::IntRecord(sys.Int(), 7), "posix");
}

namespace {

// Every field of the record, for comparing whole records.
std::string Describe(const MailerConfig& mc) {
    // appended field by field: GCC 12's Release build misreads long sums of temporaries
    std::string s;
    // Every field is preceded by a bar, empty ones included, so a value that moves to another
    // field changes the text.
    auto add = [&s](const std::string& field) { s.append("|").append(field); };
    add(std::to_string(mc.ComPort));
    add(mc.NetmailDir);
    add(mc.OutboundDir);
    add(mc.LogFile);
    add(mc.SemaphoreDir);
    add(std::to_string(mc.AkaCount));
    for (const FidoAddress& a : mc.Akas) add(FormatAddress(a));
    add(FormatAddress(mc.MainAka));
    add(std::to_string(mc.Version7));
    add(mc.NodelistDir);
    add(mc.SysopName);
    add(std::to_string(mc.ShortLog));
    for (uint8_t c : mc.Colors) add(std::to_string(c));
    add(std::to_string(mc.TextColor));
    // This marker splits the text: BinkdValuesThatAreNotTaken compares all that follows it. Keep
    // the binkd fields last, and change the expected strings there when a field is added or moved.
    add("binkd " + std::to_string(mc.BinkdMode));
    const BinkdSettings& b = mc.Binkd;
    add(b.ConfigFile);
    add(b.InboundDir);
    add(std::to_string(b.WohFromOutbound));
    add(b.LogFile);
    add(b.InHistory);
    add(b.OutHistory);
    // The dash tells "no node given" from node 0, which BINKDNODE accepts.
    add(b.Node ? std::to_string(*b.Node) : "-");
    add(std::to_string(b.FixedRate));
    for (const RouteRule& r : b.Routes) add("route " + r.pattern + " " + FormatAddress(r.via));
    return s;
}

const std::vector<std::string> kKorvexLines = {"NETMAIL C:\\NET",
                                               "OUTBOUND /srv/fido/out",
                                               "LOGFILE C:\\LOG\\K.LOG",
                                               "AKA 2:240/5",
                                               "SYSOP Sysop",
                                               "COLOR 07 01"};

// The binkd keywords, each in both path forms where it takes a path.
const std::vector<std::string> kBinkdLines = {"BINKDCFG /etc/binkd/binkd.cfg",
                                              "ROUTE 2:240/1",
                                              "ROUTE 1:* 1:100/1@fidonet",
                                              "route 2:240/* 2:240/2",
                                              "ROUTE 3:10/20 3:10/1.0",
                                              "INBOUND c:\\fido\\In$T",
                                              "WOHSOURCE bso",
                                              "BINKDLOG /var/log/binkd/binkd",
                                              "BINKDINHIST /var/log/binkd/In.His",
                                              "BINKDOUTHIST c:\\binkd\\out.his",
                                              "BINKDNODE 3",
                                              "BINKDRATE 115200"};

} // namespace

// Without MAILER BINKD the binkd keywords leave the record exactly as the other
// lines make it, wherever they stand.
TEST(ReadMailerConfig, BinkdKeywordsWithoutTheSwitchChangeNothing) {
    FreshConfig();
    testkit::ScratchDir dir;
    ReadLines(dir, kKorvexLines);
    std::string today = Describe(gMailerConfig);

    // The binkd lines stand both before and after the ordinary ones, so neither order may leave a
    // trace. MAILER KORVEX at the end is not the switch.
    std::vector<std::string> lines = kBinkdLines;
    lines.insert(lines.end(), kKorvexLines.begin(), kKorvexLines.end());
    lines.insert(lines.end(), kBinkdLines.begin(), kBinkdLines.end());
    lines.push_back("MAILER KORVEX");
    FreshConfig();
    ReadLines(dir, lines);
    EXPECT_EQ(Describe(gMailerConfig), today);
}

// With the switch, before or after the binkd lines, in the file or in an INCLUDE file.
TEST(ReadMailerConfig, BinkdKeywordsWithTheSwitch) {
    testkit::ScratchDir dir;
    struct Case {
        const char* where;
        std::vector<std::string> main;
        std::vector<std::string> included;
    };
    const std::string include = "INCLUDE " + (dir / "inc.cfg");
    // In the third case the switch comes last of all and from the included file, so the binkd
    // lines read before it must still take effect.
    std::vector<std::string> binkdThenInclude = kBinkdLines;
    binkdThenInclude.push_back(include);
    const Case cases[] = {
        {"switch first", {"MAILER BINKD", include}, kBinkdLines},
        {"switch last", {include, "mailer binkd"}, kBinkdLines},
        {"switch in the INCLUDE file", binkdThenInclude, {"Mailer Binkd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        FreshConfig();
        // Needed for the $T in the INBOUND line, and set after FreshConfig, which resets the run
        // context. BINKDNODE 3 has no influence on it: the directory ends in IN2.
        MutableRunContext().NodeNumber = 2;
        std::string text;
        // Plain LF here and CR LF in ReadLines: the reader takes both line ends.
        for (const auto& l : c.included) text += l + "\n";
        testkit::WriteFile(dir / "inc.cfg", text);
        ReadLines(dir, c.main);
        const MailerConfig& mc = gMailerConfig;
        EXPECT_TRUE(mc.BinkdMode);
        const BinkdSettings& b = mc.Binkd;
        EXPECT_EQ(b.ConfigFile, "/etc/binkd/binkd.cfg");
        EXPECT_EQ(b.InboundDir, "C:\\FIDO\\IN2"); // DOS form in upper case, macros expanded
        EXPECT_TRUE(b.WohFromOutbound);
        EXPECT_EQ(b.LogFile, "/var/log/binkd/binkd");
        EXPECT_EQ(b.InHistory, "/var/log/binkd/In.His"); // POSIX form as written
        EXPECT_EQ(b.OutHistory, "C:\\BINKD\\OUT.HIS");
        ASSERT_TRUE(b.Node.has_value());
        EXPECT_EQ(*b.Node, 3);
        EXPECT_EQ(b.FixedRate, 115200u);
        ASSERT_EQ(b.Routes.size(), 4u);
        std::vector<std::string> routes;
        for (const RouteRule& r : b.Routes)
            routes.push_back(r.pattern + " " + FormatAddress(r.via));
        // Routes keep the order of their lines. A ROUTE with an address alone gets the pattern *,
        // so "ROUTE 2:240/1" becomes "* 2:240/1.0".
        EXPECT_EQ(routes, (std::vector<std::string>{"* 2:240/1.0", "1:* 1:100/1.0",
                                                    "2:240/* 2:240/2.0", "3:10/20 3:10/1.0"}));
    }
}

TEST(ReadMailerConfig, BinkdValuesThatAreNotTaken) {
    testkit::ScratchDir dir;
    // The expected text reads switch, configuration file, inbound, WOH source, log, two histories,
    // node, rate, then any routes. "1|||0||||-|0" is the switch on with everything else at its
    // default. The rows also fix the ranges: a rate of 999999 is taken and 1000000 is not, and
    // node 65536 is refused.
    struct Case {
        std::vector<std::string> lines;
        const char* expected; // the binkd part of Describe after "|binkd "
    } cases[] = {
        {{"MAILER BINKD2"}, "0|||0||||-|0"},
        {{"MAILER BINKD", "MAILER KORVEX"}, "1|||0||||-|0"}, // no other value turns it off
        {{"MAILER BINKD"}, "1|||0||||-|0"},                  // the defaults: the running node, CPS
        {{"BINKDRATE 115200", "BINKDRATE CPS"}, "1|||0||||-|0"},
        {{"BINKDRATE 0"}, "1|||0||||-|0"},
        {{"BINKDRATE 1000000"}, "1|||0||||-|0"},
        {{"BINKDRATE 999999"}, "1|||0||||-|999999"},
        {{"BINKDRATE fast"}, "1|||0||||-|0"},
        {{"BINKDNODE 0"}, "1|||0||||0|0"},
        {{"BINKDNODE 65536"}, "1|||0||||-|0"},
        {{"BINKDNODE x"}, "1|||0||||-|0"},
        {{"WOHSOURCE BSO", "WOHSOURCE KORVEX"}, "1|||0||||-|0"},
        // Routes to no full address, or with a pattern of letters, are not taken.
        {{"ROUTE", "ROUTE 240/1", "ROUTE * fidonet", "ROUTE abc 2:240/1", "ROUTE 2:* 2:240/1"},
         "1|||0||||-|0|route 2:* 2:240/1.0"},
    };
    for (const Case& c : cases) {
        FreshConfig();
        std::vector<std::string> lines = c.lines;
        // Rows about the switch itself begin with a MAILER line and are used as they are; the
        // others get MAILER BINKD put in front. The test looks at the first line, so a row may not
        // be empty.
        if (lines[0].rfind("MAILER", 0) != 0) lines.insert(lines.begin(), "MAILER BINKD");
        ReadLines(dir, lines);
        std::string d = Describe(gMailerConfig);
        // 7 is the length of "|binkd ", so the comparison starts at the switch.
        EXPECT_EQ(d.substr(d.find("|binkd ") + 7), c.expected) << testing::PrintToString(c.lines);
    }
}

// A second read starts from nothing: the binkd lines of the last configuration are gone.
TEST(LoadMailerConfig, BinkdKeywordsOfAnEarlierReadAreGone) {
    FreshConfig();
    testkit::ScratchDir dir;
    testkit::WriteFile(dir / "a.cfg", "MAILER BINKD\nBINKDNODE 4\nROUTE 2:240/1\n");
    testkit::WriteFile(dir / "b.cfg", "BINKDNODE 5\nROUTE 2:240/9\n");
    LoadMailerConfig(dir / "a.cfg", "");
    EXPECT_TRUE(gMailerConfig.BinkdMode);
    EXPECT_EQ(gMailerConfig.Binkd.Routes.size(), 1u);
    // b.cfg has binkd lines but no MAILER BINKD. If the switch of a.cfg outlived its read, node 5
    // and the route to 2:240/9 would show up here.
    LoadMailerConfig(dir / "b.cfg", "");
    EXPECT_FALSE(gMailerConfig.BinkdMode);
    EXPECT_FALSE(gMailerConfig.Binkd.Node.has_value());
    EXPECT_TRUE(gMailerConfig.Binkd.Routes.empty());
}
