// The built converter run in a scratch directory, BBSDATA.CFG checked to the byte.
#include "phone/phonebook_fixture.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

using namespace phonefix;

namespace {

// Runs the built converter as a separate process and compares the resulting BBSDATA.CFG byte for
// byte. Phonebooks are assembled from the fixture's record builders and put in one scratch
// directory, while the converter works in another and appends there: this heading once for each
// run, then a block and a separator for each record after the first. Three outcomes are told
// apart: a conversion, a run that gives up with exit code 0 and leaves the file alone, and a
// runtime error with exit code 5.
const std::string kStart = ";===============================================\r\n"
                           ";Converted by KVUPHONE\r\n"
                           ";===============================================\r\n";
// Closes each converted record, the last one too.
const std::string kSep = ";-----------------------------------------------\r\n";
// The line for a record whose attribute word is 0 and for every Terminate record. It is not the
// sum of all flags: HUSH appears only when its own bit is set. A word that isn't 0 but has no
// known bit, such as 0x0100, gives just ZAP,CHT.
const std::string kFull = " Capability ZAP,CHT,NEWS,MAIL,FILE,HOT,CLR,MORE,FSED\r\n";

// Output and phonebooks are kept in separate directories, so a book can only be found through the
// directory argument and never by chance in the current one.
struct Converter {
    testkit::ScratchDir work; // the current directory, where BBSDATA.CFG goes
    testkit::ScratchDir books;
    // Set before Run, which hands it to the process.
    std::map<std::string, std::string> env;

    testkit::RunResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KVX_BIN_KVUPHONE};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::RunOptions o;
        o.cwd = work.path;
        o.env = env;
        return testkit::Run(argv, o);
    }
    std::string Cfg() const { return testkit::ReadFile(work / "BBSDATA.CFG"); }
};

// Each kind of book the converter offers, its records in order; the first record
// of a book is its default entry and never converted.
TEST(Kvuphone, EachKindOfBook) {
    // Expected texts follow from the records: "+49 30 12 34 56" loses its blanks and becomes
    // +4930123456, and a phone of blanks only gives no Phone line. Attribute 0x0021 is HOT and
    // MAIL, 0x0060 is MAIL and FILE. An empty name drops the BBS-System line in FrontDoor books,
    // but in a Terminate book it drops the whole record, so "999" is not found in the output. The
    // second case also adds a slash to the directory, which must not matter.
    struct Case {
        std::string choice, file, bytes, dirSuffix, cfg;
    } cases[] = {
        {"3", "TERMPHON.FD",
         Fd220Record("First Record", "111", "first", 0) +
             Fd220Record("Mail Box", "+49 30 12 34 56", "Pass1", 0x0021) +
             Fd220Record("Full House", "555-0100", "", 0) +
             Fd220Record("", "7 7 7", "anon", 0x0100) +
             Fd220Record("Blank Phone", "   ", "x", 0x0080),
         "",
         kStart +                                            //
             "BBS-System  Mail Box\r\n Password   Pass1\r\n" //
             " Phone      +4930123456\r\n"                   //
             " Capability ZAP,CHT,HOT,MAIL\r\n" +            //
             kSep +                                          //
             "BBS-System  Full House\r\n Phone      555-0100\r\n" +
             kFull + kSep +                                 //
             " Password   anon\r\n Phone      777\r\n"      //
             " Capability ZAP,CHT\r\n" +                    //
             kSep +                                         //
             "BBS-System  Blank Phone\r\n Password   x\r\n" //
             " Capability ZAP,CHT,CLR\r\n" +                //
             kSep},
        // FrontDoor 2.02 keeps no passwords.
        {"2", "TERMPHON.FD",
         Fd202Record("Skipped", "1", 0x0021) + Fd202Record("Old Door", "0 800 1", 0x0060) +
             Fd202Record("", "2", 0),
         "/",
         kStart +
             "BBS-System  Old Door\r\n Phone      08001\r\n"
             " Capability ZAP,CHT,MAIL,FILE\r\n" +
             kSep + " Phone      2\r\n" + kFull + kSep},
        {"1", "TERMINAT.FON",
         TerminateHeader(1) + TerminateRecord("Default", "000", "") +
             TerminateRecord("Term BBS", "0 12 34", "TermPw") +
             TerminateRecord("", "999", "unused") + TerminateRecord("No Pass", "42", ""),
         "",
         kStart +
             "BBS-System  Term BBS\r\n Password   TermPw\r\n"
             " Phone      01234\r\n" +
             kFull + kSep + "BBS-System  No Pass\r\n Phone      42\r\n" + kFull + kSep},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.choice);
        // A new pair of directories for each case, as the converter appends and would otherwise
        // add to the output of the case before.
        Converter c;
        testkit::WriteFile(c.books / k.file, k.bytes);
        auto r = c.Run({k.choice, c.books.path + k.dirSuffix});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Converting " + k.file), std::string::npos) << r.out;
        EXPECT_EQ(c.Cfg(), k.cfg);
    }
}

// Oversized length bytes are cut to their fields on the way to the file too.
TEST(Kvuphone, OversizedLengthBytes) {
    Converter c;
    // Each field is its length byte and the text, so sizes of 31, 35 and 30 leave room for 30, 34
    // and 29 characters. The length bytes 200, 99 and 30 all claim more and are cut to that. The
    // password comes out as "pw" and 27 filler characters; the phone as "1 2" and 31, less its
    // blank. The nine bytes at the end belong to the record but never reach the output.
    const std::string rec = Field(std::string(30, 'N'), 31, 200) + Field("1 2", 35, 99) +
                            Field("pw", 30, 30) + Word(0x0004) + std::string(9, 'z');
    testkit::WriteFile(c.books / "TERMPHON.FD", Fd220Record("x", "1", "", 0) + rec);
    auto r = c.Run({"3", c.books.path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(c.Cfg(), kStart + "BBS-System  " + std::string(30, 'N') + "\r\n" + " Password   pw" +
                           std::string(27, '#') + "\r\n" + " Phone      12" + std::string(31, '#') +
                           "\r\n" + " Capability ZAP,CHT,MORE\r\n" + kSep);
}

// The only record is the default entry, so each run adds the heading and nothing else. What was in
// the file stays in front, and a second run does not replace the first.
TEST(Kvuphone, SingleRecordAndRepeatedRunsAppendBlocks) {
    Converter c;
    testkit::WriteFile(c.work / "BBSDATA.CFG", "BBS-System  Kept\r\n Phone      1\r\n");
    testkit::WriteFile(c.books / "TERMPHON.FD", Fd202Record("Only One", "5", 0));
    EXPECT_EQ(c.Run({"2", c.books.path}).exitCode, 0);
    EXPECT_EQ(c.Run({"2", c.books.path}).exitCode, 0);
    EXPECT_EQ(c.Cfg(), "BBS-System  Kept\r\n Phone      1\r\n" + kStart + kStart);
}

// The sysop names the directory as the mailer's configuration does: a mapped drive,
// backslashes, any case of the file's name.
TEST(Kvuphone, DosDirectoryOnAMappedDrive) {
    Converter c;
    // Stored in lower case but asked for as FD and TERMPHON.FD, so opening the path as given would
    // fail on a file system that distinguishes case.
    testkit::WriteFile(c.books / "fd/termphon.fd",
                       Fd202Record("a", "1", 0) + Fd202Record("Dos BBS", "2", 0x0001));
    // Makes C: stand for the books directory, which turns C:\FD into its subdirectory fd.
    c.env["KVX_DRIVE_C"] = c.books.path;
    auto r = c.Run({"2", "C:\\FD"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(c.Cfg(), kStart +
                           "BBS-System  Dos BBS\r\n Phone      2\r\n"
                           " Capability ZAP,CHT,HOT\r\n" +
                           kSep);
}

// A directory name outside ASCII comes in UTF-8 and must find the book on disk.
TEST(Kvuphone, DirectoryNameOutsideAscii) {
    Converter c;
    const std::string dir = c.books / "T\xC3\xBCren"; // "Türen"
    // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
    // and "be" would be read as two more.
    testkit::WriteFile(dir + "/TERMPHON.FD", Fd202Record("a", "1", 0) + Fd202Record("\x81"
                                                                                    "ber",
                                                                                    "3", 0x0002));
    auto r = c.Run({"2", dir});
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // file contents stay code page 437
    EXPECT_EQ(c.Cfg(), kStart +
                           "BBS-System  \x81"
                           "ber\r\n Phone      3\r\n"
                           " Capability ZAP,CHT,HUSH\r\n" +
                           kSep);
}

// A BBSDATA.CFG the sysop protected is an I/O error, not a silent success.
TEST(Kvuphone, ReadOnlyBbsDataIsARuntimeError) {
    Converter c;
    const std::string before = "BBS-System  Kept\r\n";
    testkit::WriteFile(c.work / "BBSDATA.CFG", before);
    // Mode bits stop only an ordinary user; root could write to the file regardless.
    std::filesystem::permissions(c.work / "BBSDATA.CFG", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read);
    testkit::WriteFile(c.books / "TERMPHON.FD",
                       Fd202Record("a", "1", 0) + Fd202Record("b", "2", 0));
    auto r = c.Run({"2", c.books.path});
    // The exit code is the number of the runtime error, unlike the cases where the converter gives
    // up by itself and returns 0.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos) << r.err;
    EXPECT_EQ(c.Cfg(), before);
}

// On a terminal the converter draws in place; its runtime error must still stand on a
// line of its own when the shell takes the terminal back.
TEST(Kvuphone, RuntimeErrorOnATerminalStaysReadable) {
    Converter c;
    testkit::WriteFile(c.work / "BBSDATA.CFG", "BBS-System  Kept\r\n");
    std::filesystem::permissions(c.work / "BBSDATA.CFG", std::filesystem::perms::owner_read);
    testkit::WriteFile(c.books / "TERMPHON.FD",
                       Fd202Record("a", "1", 0) + Fd202Record("b", "2", 0));
    const std::string sock = c.books / "tmux.sock";
    // A private socket and an empty configuration keep this server apart from any tmux session of
    // the user and from the user's settings.
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", sock, "-f", "/dev/null"});
        testkit::RunOptions o;
        o.timeoutSeconds = 20;
        return testkit::Run(args, o);
    };
    // The echo prints the exit code and also marks the end of the run for the loop below. The
    // sleep keeps the pane open, since tmux would close it together with the finished command and
    // leave nothing to capture.
    const std::string cmd = "cd '" + c.work.path + "' && TERM=xterm-256color '" + KVX_BIN_KVUPHONE +
                            "' 2 '" + c.books.path + "'; echo \"rc=$?\"; sleep 60";
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "25", "sh", "-c", cmd}).exitCode, 0);
    std::string screen;
    // Polls every 50 ms, up to 200 times, so about ten seconds at the least before giving up. The
    // last capture is what the checks see.
    for (int i = 0; i < 200 && screen.find("rc=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        screen = tmux({"capture-pane", "-p"}).out;
    }
    // Ends the sleeping shell as well, which would otherwise outlive the test.
    tmux({"kill-server"});
    // The line break before "Runtime error 5" is the point of the test: without it the message
    // would be drawn on the line of the progress display.
    EXPECT_NE(screen.find("Converting TERMPHON.FD\nRuntime error 5\nwhile opening " + c.work.path +
                          "/BBSDATA.CFG: Permission denied"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\nrc=5\n"), std::string::npos) << screen;
}

// Every way the run gives up: exit code 0, a message, and BBSDATA.CFG as it was.
TEST(Kvuphone, NothingAppendedWhenTheRunGivesUp) {
    struct Case {
        const char* what;
        std::vector<std::string> args; // "@" stands for the phonebook directory
        const char* book;              // file name in the directory, or ""
        std::string bytes;
        std::string message;
    };
    // A valid 2.20 book with one record to convert. In the cases with bad arguments nothing is
    // wrong with the book, so only the arguments can stop the run.
    const std::string fd = Fd220Record("a", "1", "", 0) + Fd220Record("b", "2", "", 0);
    // The truncated books each have a complete default record before the damaged one, and still
    // not even the heading may be appended. In the last case the book is intact, but records of
    // the 2.20 size don't divide evenly into those of 2.02, so the end looks incomplete. For the
    // directory case, writing TERMPHON.FD/x makes TERMPHON.FD itself a directory.
    const Case cases[] = {
        {"no arguments", {}, "", "", "Usage: KVUPHONE.EXE <MODE> <Dir>"},
        {"one argument", {"3"}, "", "", "Usage: KVUPHONE.EXE <MODE> <Dir>"},
        {"three arguments", {"3", "@", "x"}, "TERMPHON.FD", fd, "Usage: KVUPHONE.EXE <MODE> <Dir>"},
        {"mode 0", {"0", "@"}, "TERMPHON.FD", fd, "Fatal: Unknown mode!"},
        {"mode 4", {"4", "@"}, "TERMPHON.FD", fd, "Fatal: Unknown mode!"},
        {"mode not a number", {"3x", "@"}, "TERMPHON.FD", fd, "Fatal: Unknown mode!"},
        {"missing Terminate book",
         {"1", "@"},
         "TERMPHON.FD",
         fd,
         "Fatal: Unable to open @/TERMINAT.FON"},
        {"missing FrontDoor book", {"3", "@"}, "", "", "Fatal: Unable to open @/TERMPHON.FD"},
        {"book is a directory", {"2", "@"}, "TERMPHON.FD/x", "", "Fatal: Unable to open"},
        {"short Terminate header",
         {"1", "@"},
         "TERMINAT.FON",
         TerminateHeader().substr(0, 60),
         "Fatal: Error in start of phonebook"},
        {"empty Terminate book",
         {"1", "@"},
         "TERMINAT.FON",
         "",
         "Fatal: Error in start of phonebook"},
        {"truncated Terminate record",
         {"1", "@"},
         "TERMINAT.FON",
         TerminateHeader() + TerminateRecord("a", "1", "") +
             TerminateRecord("b", "2", "").substr(0, 100),
         "Fatal: Incomplete record at end of phonebook"},
        {"truncated FrontDoor record",
         {"3", "@"},
         "TERMPHON.FD",
         fd.substr(0, fd.size() - 1),
         "Fatal: Incomplete record at end of phonebook"},
        {"2.20 book read as 2.02",
         {"2", "@"},
         "TERMPHON.FD",
         fd,
         "Fatal: Incomplete record at end of phonebook"},
    };
    const std::string before = "BBS-System  Kept\r\n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Converter c;
        testkit::WriteFile(c.work / "BBSDATA.CFG", before);
        // An empty name means that the directory stays without a book.
        if (*k.book) testkit::WriteFile(c.books / k.book, k.bytes);
        std::vector<std::string> args;
        // Only an argument that is exactly "@" is replaced, as the scratch path isn't known when
        // the table is built.
        for (const auto& a : k.args) args.push_back(a == "@" ? c.books.path : a);
        auto r = c.Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string message = k.message;
        // Messages hold the mark inside their text, so here it is replaced in place; those without
        // it are compared as they are.
        if (auto at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, c.books.path);
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
        EXPECT_EQ(c.Cfg(), before);
    }
}

// With no earlier file present, this shows that the output is not created before the book has been
// opened.
TEST(Kvuphone, MissingBookCreatesNoBbsData) {
    Converter c;
    auto r = c.Run({"1", c.books.path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(testkit::Exists(c.work / "BBSDATA.CFG"));
}

// Without arguments the whole help is printed. Each line is looked for on its own, so their order
// is not checked, but the blanks within a line are. The version ends in a superscript two in
// UTF-8: screen text is converted for the terminal, while the bytes written to BBSDATA.CFG are
// not.
TEST(Kvuphone, UsageText) {
    Converter c;
    auto r = c.Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"KVUPHONE 1.02\xC2\xB2              PHONEBOOK to BBSDATA.CFG converter",
          "This converter will convert some terminal phonebooks into",
          "bbsdata.cfg files. It will add to an existing bbsdata.cfg,", "if found.", "Modes:",
          "   1  Convert Termiantes 1.4+ TERMINAT.FON", "   2  Convert FrontDoors 2.02 TERMPHON.FD",
          "   3  Convert FrontDoors 2.20 TERMPHON.FD", "Example:     KVXPHONE.EXE 3 C:\\FD"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_FALSE(testkit::Exists(c.work / "BBSDATA.CFG"));
}

} // namespace
