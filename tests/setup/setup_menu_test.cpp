// The setup program on a headless console: scripted keys in, KVXUTIL.CMP and
// the screen out.
#include "setup/setup.h"

#include "core/utilconfig.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "setup_fixture.h"
#include "support/screenkit.h"
#include "support/text.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace setuptest {
namespace {

class SetupMenu : public SetupFixture {
  protected:
    // Runs the program with the keys; gives its exit code.
    int Run(const std::string& keys) {
        // Once the keys are used up, the menus end the program without saving.
        plat::ConsoleInit(plat::ConsoleMode::Headless);
        plat::ScriptKeys(keys);
        int code = plat::RunGuarded([]() -> int { RunSetup("kvusetup"); });
        // Every key was meant for a menu or a prompt: none may be left over.
        EXPECT_TRUE(plat::KeyInputEnded()) << "the program ended before all keys were read";
        return code;
    }
    std::string Text(int y) { return plat::ScreenRowText(y); }
};

// The text at screen column x (1-based) of a row.
std::string At(const std::string& row, int x, size_t length) {
    return row.size() < static_cast<size_t>(x) ? std::string() : row.substr(x - 1, length);
}

std::string Field(const std::string& text, size_t capacity) {
    std::string f(capacity + 1, '\0');
    f[0] = static_cast<char>(text.size());
    f.replace(1, text.size(), text);
    return f;
}

TEST_F(SetupMenu, EnterAtTheCreatePromptWritesTheDefaultsBeforeTheMenu) {
    EnvVar kvx("KVX", "C:\\MAILER\\");
    // Enter creates the file; Escape and no leave without saving, so what is on
    // disk was written at start-up.
    ASSERT_EQ(Run(kEnter + kEsc + "n"), 0);

    std::string expected(kUtilConfigSize, '\0');
    expected.replace(0, 256, Field("C:\\MAILER", 255));
    expected.replace(1280, 256, Field("LASTC$T.ANS", 255));
    expected.replace(1536, 256, Field("LASTC$T.ASC", 255));
    expected.replace(2451, 256, Field("MNLCALL.ANS", 255));
    expected.replace(2707, 256, Field("MNLCALL.ASC", 255));
    expected[2963] = 10;
    EXPECT_EQ(testkit::ReadFile(CfgPath()), expected);
}

TEST_F(SetupMenu, NoAtTheCreatePromptEndsWithoutAFile) {
    for (const std::string& answer : {std::string("n"), kEsc, std::string("-")}) {
        EXPECT_EQ(Run(answer), 0);
        EXPECT_FALSE(testkit::Exists(CfgPath()));
    }
}

// A file that opens but cannot be read: the reader's result, as start-up gets it.
TEST_F(SetupMenu, CorruptedPrompt) {
    const std::string garbage(5000, '\x33');
    struct Case {
        std::string answer;
        bool overwritten;
    };
    for (const Case& c :
         {Case{kEnter, true}, Case{"y", true}, Case{"n", false}, Case{kEsc, false}}) {
        SCOPED_TRACE(c.answer);
        testkit::WriteFile(CfgPath(), garbage);
        plat::ConsoleInit(plat::ConsoleMode::Headless);
        StartSetupKit();
        gSetupState.programDir = dir.path + "/";
        MutableUtilConfig().MailerDir = "left from the failed read";
        plat::ScriptKeys(c.answer);
        bool ended = false;
        int code = plat::RunGuarded([&]() -> int {
            HandleConfigRead(true, plat::kReadError);
            return 99;
        });
        ended = code == 0;
        EXPECT_EQ(ended, !c.overwritten);
        if (c.overwritten) {
            EXPECT_EQ(code, 99); // on to the main menu
            UtilConfig saved = ReadConfig();
            EXPECT_EQ(saved.MailerDir, "");
            EXPECT_EQ(saved.CheckNodes, 10);
        } else {
            EXPECT_EQ(testkit::ReadFile(CfgPath()), garbage);
        }
    }
}

TEST_F(SetupMenu, AShortFileKeepsTheDefaultsBehindIt) {
    UtilConfig cfg = Defaults();
    cfg.MailerDir = "C:\\KVX";
    cfg.MultiLcAnsFile = "OTHER.ANS";
    cfg.CheckNodes = 3;
    auto image = EncodeUtilConfig(cfg);
    testkit::WriteFile(CfgPath(), std::string(image.begin(), image.begin() + 2000));

    ASSERT_EQ(Run(kSaveAndQuit), 0);
    std::string bytes = testkit::ReadFile(CfgPath());
    ASSERT_EQ(bytes.size(), kUtilConfigSize);
    EXPECT_EQ(bytes.substr(0, 2000), std::string(image.begin(), image.begin() + 2000));
    UtilConfig saved = ReadConfig();
    EXPECT_EQ(saved.MailerDir, "C:\\KVX");
    EXPECT_EQ(saved.MultiLcAnsFile, "MNLCALL.ANS");
    EXPECT_EQ(saved.CheckNodes, 10);
}

TEST_F(SetupMenu, EscapeThenNoLeavesTheFileAsItWas) {
    // Reserved bytes and bytes behind the texts carry something: the file must
    // stay byte for byte, however much was changed in memory.
    std::string bytes(kUtilConfigSize, '\x5A');
    bytes[2313] = 0; // empty RcvdMailDir
    bytes[1795] = 0x41;
    bytes[1796] = 0;
    testkit::WriteFile(CfgPath(), bytes);

    const std::string keys = kEnd + kEnter + "nrz" + kEsc +                         // options
                             kUp + kEnter + kDown + kDown + kDown + kDown + kDown + // Use Handles
                             kEnter + kEsc +                                        // on, and back
                             kHome + kDown + kEnter + kBack + "X.CFG" + kEnter +    // KORVEX.CFG
                             kEsc + "n";
    ASSERT_EQ(Run(keys), 0);
    EXPECT_EQ(testkit::ReadFile(CfgPath()), bytes);
}

TEST_F(SetupMenu, LeaveKeysOfTheMainMenu) {
    // Each leave key is followed by Enter: yes to the save prompt. Had the key not
    // left the menu, Enter would open "Options" again and nothing would be saved.
    for (const std::string& leave : {kEsc, std::string("-"), kAltX}) {
        SCOPED_TRACE(leave.size());
        WriteConfig(Defaults());
        ASSERT_EQ(Run(kEnd + kEnter + "z" + kEsc + leave + kEnter), 0);
        EXPECT_EQ(ReadConfig().Options, OptUseZones);
    }
}

struct DirCase {
    const char* name;
    std::string keys;     // from the main menu's first item
    std::string cwd;      // relative to the scratch directory; empty: the scratch directory
    std::string initial;  // RcvdMailDir (or MailerDir for item 1) before
    std::string expected; // after
    std::string UtilConfig::*field = &UtilConfig::RcvdMailDir;
};

TEST_F(SetupMenu, DirectoryFields) {
    const std::string longDir = "d" + std::string(70, 'l');
    testkit::MakeDirs(dir / longDir + "/x");
    testkit::MakeDirs(dir / "out");
    const std::string toRcvd = kDown + kDown;
    const std::string toSent = kUp + kUp + kUp; // wraps from item 1 to item 6

    const std::vector<DirCase> cases = {
        {"a missing directory brings the old value back",
         toRcvd + kEnter + kBack + "/nowhere/at/all" + kEnter, "", "C:\\MAIL\\IN", "C:\\MAIL\\IN"},
        {"a missing directory on a mapped drive", toRcvd + kEnter + kBack + "C:\\NOWHERE" + kEnter,
         "", "C:\\MAIL\\IN", "C:\\MAIL\\IN"},
        {"an unmapped drive", toRcvd + kEnter + kBack + "Q:\\MAIL" + kEnter, "", "C:\\MAIL\\IN",
         "C:\\MAIL\\IN"},
        {"Backspace first, then Enter, clears the field", toRcvd + kEnter + kBack + kEnter, "",
         "C:\\MAIL\\IN", ""},
        {"Delete first clears it as well", toRcvd + kEnter + kDelete + kEnter, "", "C:\\MAIL\\IN",
         ""},
        {"Escape keeps the old value", toRcvd + kEnter + kBack + "C:\\BBS" + kEsc, "",
         "C:\\MAIL\\IN", "C:\\MAIL\\IN"},
        {"a DOS path loses its trailing backslash",
         toRcvd + kEnter + kBack + "C:\\MAIL\\IN\\" + kEnter, "", "", "C:\\MAIL\\IN"},
        {"a relative path is expanded", toRcvd + kEnter + kBack + "out/" + kEnter, "", "",
         dir / "out"},
        {"Sent Mail Dir", toSent + kEnter + kBack + "C:\\BBS" + kEnter, "", "", "C:\\BBS",
         &UtilConfig::SentMailDir},
        // The any key of the error box is the "x".
        {"a path longer than 67 characters is refused",
         toRcvd + kEnter + kBack + "x" + kEnter + "x", longDir, "C:\\MAIL\\IN", "C:\\MAIL\\IN"},
        {"the mailer directory holds 255 characters", kEnter + kBack + "x" + kEnter, longDir,
         "C:\\MAIL", dir / longDir + "/x", &UtilConfig::MailerDir},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.name);
        UtilConfig cfg = Defaults();
        cfg.*c.field = c.initial;
        WriteConfig(cfg);
        std::filesystem::current_path(c.cwd.empty() ? dir.path : dir / c.cwd);
        ASSERT_EQ(Run(c.keys + kSaveAndQuit), 0);
        std::filesystem::current_path(dir.path);
        UtilConfig saved = ReadConfig();
        EXPECT_EQ(saved.*c.field, c.expected);
        EXPECT_LE(saved.RcvdMailDir.size(), kMailDirMax);
    }
}

TEST_F(SetupMenu, UpAndDownWhileEditingMoveTheHighlight) {
    UtilConfig cfg = Defaults();
    cfg.RcvdMailDir = "C:\\MAIL\\IN";
    WriteConfig(cfg);
    // Down ends the edit of "KORVEX.CFG" on "Rcvd Mail Dir", which Backspace and
    // Enter then clear.
    ASSERT_EQ(Run(kDown + kEnter + "ALT.CFG" + kDown + kEnter + kBack + kEnter + kSaveAndQuit), 0);
    UtilConfig saved = ReadConfig();
    EXPECT_EQ(saved.MailerCfgFile, "ALT.CFG");
    EXPECT_EQ(saved.RcvdMailDir, "");

    // Up on the first item stays there: Down then reaches "KORVEX.CFG".
    WriteConfig(Defaults());
    ASSERT_EQ(Run(kEnter + kUp + kDown + kEnter + "B.CFG" + kEnter + kSaveAndQuit), 0);
    EXPECT_EQ(ReadConfig().MailerCfgFile, "B.CFG");
}

struct AnsiCase {
    const char* name;
    std::string keys; // from the first "ANSi Setup" item
    std::function<void(const UtilConfig&)> check;
};

TEST_F(SetupMenu, AnsiSetupFields) {
    const std::string toLastCallAns = kDown + kDown + kDown + kEnter;
    const std::string toMaxEntries = kEnd + kUp + kUp + kEnter;
    auto keep = [](const std::string& v) {
        return [v](const UtilConfig& c) { EXPECT_EQ(c.LastCallAnsFile, v); };
    };
    const std::vector<AnsiCase> cases = {
        {"a file in an existing directory is stored as typed",
         toLastCallAns + kBack + "C:\\BBS\\LAST.ANS" + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.LastCallAnsFile, "C:\\BBS\\LAST.ANS"); }},
        {"a name without directory is expanded against the current directory",
         toLastCallAns + kBack + "last.ans" + kEnter,
         [this](const UtilConfig& c) { EXPECT_EQ(c.LastCallAnsFile, dir / "last.ans"); }},
        {"a file in the root of a drive", toLastCallAns + kBack + "C:\\LAST.ANS" + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.LastCallAnsFile, "C:\\LAST.ANS"); }},
        {"a missing directory keeps the old name",
         toLastCallAns + kBack + "C:\\NOWHERE\\LAST.ANS" + kEnter, keep("LASTC$T.ANS")},
        {"an empty text keeps the old name", toLastCallAns + kBack + kEnter, keep("LASTC$T.ANS")},
        {"Escape keeps the old name", toLastCallAns + kBack + "C:\\BBS\\X.ANS" + kEsc,
         keep("LASTC$T.ANS")},
        {"Up from the first item wraps to WOH.ASC",
         kUp + kEnter + kBack + "C:\\BBS\\W.ASC" + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.WohAscFile, "C:\\BBS\\W.ASC"); }},
        {"12 for Max. Entries", toMaxEntries + kBack + "12" + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.MaxEntries, 12); }},
        {"a number field takes digits only", toMaxEntries + kBack + "4x2" + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.MaxEntries, 42); }},
        {"three digits at most", toMaxEntries + kBack + "12345" + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.MaxEntries, 125); }},
        {"an empty number is 0", kDown + kDown + kEnter + kBack + kEnter,
         [](const UtilConfig& c) { EXPECT_EQ(c.CheckNodes, 0); }},
        {"Escape keeps the number", kDown + kDown + kEnter + kBack + "7" + kEsc,
         [](const UtilConfig& c) { EXPECT_EQ(c.CheckNodes, 10); }},
    };
    for (const AnsiCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(Defaults());
        ASSERT_EQ(Run(kUp + kUp + kEnter + c.keys + kEsc + kSaveAndQuit), 0);
        c.check(ReadConfig());
    }
}

TEST_F(SetupMenu, EscapeKeepsValuesLongerThanTheirEditor) {
    UtilConfig cfg = Defaults();
    cfg.MailerCfgFile = "C:\\KORVEX\\" + std::string(50, 'C') + ".CFG";
    cfg.CheckNodes = 1234;
    WriteConfig(cfg);
    const std::string keys = kDown + kEnter + kEsc + // KORVEX.CFG
                             kEnd + kUp + kEnter + kDown + kDown + kEnter + kEsc +
                             kEsc; // Check Nodes
    ASSERT_EQ(Run(keys + kSaveAndQuit), 0);
    UtilConfig saved = ReadConfig();
    EXPECT_EQ(saved.MailerCfgFile, cfg.MailerCfgFile);
    EXPECT_EQ(saved.CheckNodes, 1234);
}

TEST_F(SetupMenu, SwitchesFlipAndAreStoredAsOne) {
    WriteConfig(Defaults());
    std::string bytes = testkit::ReadFile(CfgPath());
    bytes[1799] = 7; // Hidden Users on, in a form the setup program does not write itself
    bytes[2450] = 1; // Local Calls on
    testkit::WriteFile(CfgPath(), bytes);

    const std::string keys = kUp + kUp + kEnter +                          // "ANSi Setup"
                             kDown + kDown + kDown + kDown + kDown + "+" + // Use Handles on
                             kDown + kEnter + kEnter + // Hidden Users off and on
                             kDown + kEnter +          // Local Calls off
                             kHome + kPageDown + kUp + kUp + kUp + kEnter + // List Dumbterm on
                             kEsc + kSaveAndQuit;
    ASSERT_EQ(Run(keys), 0);
    bytes = testkit::ReadFile(CfgPath());
    ASSERT_EQ(bytes.size(), kUtilConfigSize);
    EXPECT_EQ(bytes[1794], 1);
    EXPECT_EQ(bytes[1799], 1);
    EXPECT_EQ(bytes[2450], 0);
    EXPECT_EQ(bytes[2312], 1);
}

TEST_F(SetupMenu, OptionKeys) {
    struct OptionCase {
        std::string keys;
        uint16_t expected;
    };
    // From OptRoutePointmail | OptDelExported.
    const std::vector<OptionCase> cases = {
        {"n", 0x0049},
        {"nn", 0x0041},
        {"N", 0x0049},
        {"r", 0x0001},
        {"*", 0x00C1},
        {"dmazso", 0x0176},
        {"x1 ", 0x0041},
        // Insert and Delete have the scan codes of R and S: they toggle nothing.
        {kInsert + kDelete + kEnd, 0x0041},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.keys);
        UtilConfig cfg = Defaults();
        cfg.Options = OptRoutePointmail | OptDelExported;
        WriteConfig(cfg);
        ASSERT_EQ(Run(kEnd + kEnter + c.keys + kEsc + kSaveAndQuit), 0);
        EXPECT_EQ(ReadConfig().Options, c.expected);
    }
    // Alt+X leaves the screen as Escape does.
    WriteConfig(Defaults());
    ASSERT_EQ(Run(kEnd + kEnter + "s" + kAltX + "o" + kSaveAndQuit), 0);
    EXPECT_EQ(ReadConfig().Options, OptSetSendFlag);
}

TEST_F(SetupMenu, AFailedWriteEndsThroughTheRuntimeErrorExit) {
    WriteConfig(Defaults());
    ASSERT_EQ(chmod(CfgPath().c_str(), 0444), 0);
    testing::internal::CaptureStderr();
    int code = Run(kF2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 5);
    EXPECT_NE(err.find("Runtime error 5"), std::string::npos) << err;
}

// The attributes of length cells from screen column x of row y.
std::vector<int> Attrs(int x, int y, int length) {
    std::vector<int> attrs;
    for (int i = 0; i < length; ++i) attrs.push_back(plat::ReadCellAt(x + i, y).attr);
    return attrs;
}
std::vector<int> Same(int attr, int length) {
    return std::vector<int>(length, attr);
}

class SetupScreens : public SetupMenu {
  protected:
    SetupScreens() {
        plat::ConsoleInit(plat::ConsoleMode::Headless);
        StartSetupKit();
        SetDefaultConfig();
        gSetupState = SetupState{};
        DrawMainScreen();
    }
};

TEST_F(SetupScreens, MainScreenAndMenu) {
    MutableUtilConfig().MailerDir = "C:\\KVX";
    MutableUtilConfig().SentMailDir = "C:\\" + std::string(60, 'S'); // longer than the field shows
    gSetupState.mainItem = 2;
    DrawMainMenu();

    const std::string title = "\xC4\xCD\xFE KVXUtil Setup 1.0g13\xFD \xFE\xCD\xC4";
    EXPECT_EQ(Text(1), std::string(25, ' ') + title + std::string(26, ' '));
    EXPECT_EQ(Attrs(1, 1, 80), Same(0x1E, 80));
    const std::string status =
        "\xB3 F2 : Save Cfg \xB3 ESC / - Exit \xB3 [OS\xFD] \xB3 [SHARE] \xB3";
    EXPECT_EQ(Text(25), std::string(14, ' ') + status + std::string(16, ' '));
    EXPECT_EQ(Attrs(1, 25, 80), Same(0x1E, 80));
    for (int y : {2, 5, 17, 24}) {
        EXPECT_EQ(Text(y), std::string(80, '\xB2')) << y;
        EXPECT_EQ(Attrs(1, y, 80), Same(0x07, 80)) << y;
    }

    const std::string side(7, '\xB2');
    EXPECT_EQ(Text(6),
              side + "\xD5\xCD\xB5 Configurations \xC6" + std::string(45, '\xCD') + "\xB8" + side);
    EXPECT_EQ(Text(16), side + "\xD4" + std::string(64, '\xCD') + "\xBE" + side);
    auto inside = [&](const std::string& text) {
        return side + "\xB3" + PadRight(text, 64) + "\xB3" + side;
    };
    EXPECT_EQ(Text(7), inside(""));
    EXPECT_EQ(Text(8), inside("  KVX Directory : C:\\KVX"));
    EXPECT_EQ(Text(9), inside("  KORVEX.CFG    : "));
    EXPECT_EQ(Text(10), inside("  Rcvd Mail Dir : "));
    EXPECT_EQ(Text(11), inside("  Sent Mail Dir : " + gUtilConfig.SentMailDir.substr(0, 45)));
    EXPECT_EQ(Text(12), inside(""));
    EXPECT_EQ(Text(13), inside("  ANSi Setup   "));
    EXPECT_EQ(Text(14), inside("  Options      "));
    EXPECT_EQ(Text(15), inside(""));

    // Labels in 0x1F, the current one in 0x70, blanks and values in 0x1E.
    EXPECT_EQ(Attrs(9, 8, 1), Same(0x1E, 1));
    EXPECT_EQ(Attrs(10, 8, 14), Same(0x1F, 14));
    EXPECT_EQ(Attrs(10, 9, 14), Same(0x70, 14));
    EXPECT_EQ(Attrs(10, 14, 14), Same(0x1F, 14));
    EXPECT_EQ(Attrs(24, 8, 9), Same(0x1E, 9));
    EXPECT_EQ(gSetupState.mainRow, 3);
}

// A value longer than its editor is shown up to the line's end; once it is
// replaced by a shorter one, nothing of the old value stays on the screen.
TEST_F(SetupScreens, AShorterValueLeavesNothingOfTheLongerOne) {
    MutableUtilConfig().MailerDir = "/" + std::string(60, 'm');
    MutableUtilConfig().OutAnsFile = "/" + std::string(70, 'o');
    MutableUtilConfig().CheckNodes = 1234;
    DrawMainMenu();
    EXPECT_EQ(At(Text(8), 27, 47), gUtilConfig.MailerDir.substr(0, 45) + " \xB3");
    MutableUtilConfig().MailerDir = "/m";
    DrawMainMenu();
    EXPECT_EQ(At(Text(8), 27, 47), PadRight("/m", 46) + "\xB3");

    DrawFrame(2, 4, 78, 22, " ANSi Setup ");
    DrawAnsiMenu();
    EXPECT_EQ(At(Text(14), 20, 59), gUtilConfig.OutAnsFile.substr(0, 57) + " \xB3");
    EXPECT_EQ(At(Text(8), 20, 5), "1234 ");
    MutableUtilConfig().OutAnsFile = "/o";
    MutableUtilConfig().CheckNodes = 5;
    DrawAnsiMenu();
    EXPECT_EQ(At(Text(14), 20, 59), PadRight("/o", 58) + "\xB3");
    EXPECT_EQ(At(Text(8), 20, 5), "5    ");
}

TEST_F(SetupScreens, AnsiSetupAndOptionsScreens) {
    MutableUtilConfig().UseHandles = true;
    MutableUtilConfig().MaxEntries = 250;
    DrawFrame(2, 4, 78, 22, " ANSi Setup ");
    gSetupState.ansiItem = 12;
    DrawAnsiMenu();
    EXPECT_EQ(At(Text(6), 2, 32), "\xB3 MULTI LC ANS  : MNLCALL.ANS   ");
    EXPECT_EQ(At(Text(8), 3, 20), " Check Nodes   : 10 ");
    EXPECT_EQ(At(Text(11), 3, 20), " Use Handles   : [\xFE]");
    EXPECT_EQ(At(Text(12), 3, 20), " Hidden Users  : [ ]");
    EXPECT_EQ(At(Text(16), 3, 20), " List Dumbterm : [ ]");
    EXPECT_EQ(At(Text(17), 3, 20), " Max. Entries  : 250");
    EXPECT_EQ(At(Text(19), 3, 17), " WOH.ASC       : ");
    EXPECT_EQ(Attrs(3, 17, 14), Same(0x70, 14));
    EXPECT_EQ(Attrs(3, 6, 14), Same(0x1F, 14));
    EXPECT_EQ(gSetupState.ansiRow, 13);

    MutableUtilConfig().Options = OptRoutePointmail | OptObDirsUntouched;
    DrawFrame(49, 5, 78, 18, " Options ");
    DrawOptions();
    EXPECT_EQ(At(Text(5), 49, 30), "\xD5\xCD\xB5 Options \xC6" + std::string(16, '\xCD') + "\xB8");
    EXPECT_EQ(At(Text(6), 50, 28), std::string(28, ' '));
    EXPECT_EQ(At(Text(7), 50, 28), "  (R)oute Pointmail   [\xFE]   ");
    EXPECT_EQ(At(Text(8), 50, 28), "  (D)el Exported      [ ]   ");
    EXPECT_EQ(At(Text(14), 50, 28), "  (*)No endscreen     [ ]   ");
    EXPECT_EQ(At(Text(15), 50, 28), "  (O)B dirs untouched [\xFE]   ");
}

} // namespace
} // namespace setuptest
