// /RENUM, /MOVERVD and /MOVESNT end to end through kvxutil.
#include "netmail/renumber_system.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace renumfix;

namespace {

void NoArchive(const std::string& path) {
    SetDosAttributes(path, "0x0");
}

std::string LastRead(uint16_t value) {
    return Word(value);
}

} // namespace

// The messages keep their order, LASTREAD follows its message and holds two bytes.
TEST(Renumber, NumbersInOrderAndCarriesLastRead) {
    struct Case {
        std::vector<std::string> names;
        std::string lastRead; // "" for none
        std::vector<std::string> after;
        std::string lastReadAfter; // "" for none
    } cases[] = {
        {{"2.MSG", "5.MSG", "10.MSG"}, LastRead(5), {"1.msg", "2.msg", "3.msg"}, LastRead(2)},
        {{"1.MSG", "2.MSG", "3.MSG"}, LastRead(3) + "xy", {"1.MSG", "2.MSG", "3.MSG"}, LastRead(3)},
        // names in any case are messages; LASTREAD follows 6.msg as it follows 6.MSG
        {{"1.msg", "6.msg", "9.Msg"}, LastRead(6), {"1.msg", "2.msg", "3.msg"}, LastRead(2)},
        {{"00000004.MSG", "12.MSG"}, "", {"1.msg", "2.msg"}, ""},
        {{"65535.MSG", "3.MSG"}, LastRead(0), {"1.msg", "2.msg"}, LastRead(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0]);
        Folder f;
        for (const auto& n : c.names) f.Message(n, "subject " + n);
        if (!c.lastRead.empty()) testkit::WriteFile(f.netmail + "/LASTREAD", c.lastRead);
        auto r = f.Run({"/RENUM"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expect = c.after;
        if (!c.lastRead.empty()) expect.push_back("LASTREAD");
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(f.Names(f.netmail), expect);
        for (size_t i = 0; i < c.names.size(); ++i) {
            // the key order: numeric for names of digits
            std::vector<std::string> byNumber = c.names;
            std::sort(byNumber.begin(), byNumber.end(),
                      [](const auto& a, const auto& b) { return std::stol(a) < std::stol(b); });
            EXPECT_EQ(f.SubjectOf(f.netmail + "/" + c.after[i]), "subject " + byNumber[i]);
        }
        if (!c.lastRead.empty()) {
            EXPECT_EQ(testkit::ReadFile(f.netmail + "/LASTREAD"), c.lastReadAfter);
        }
        EXPECT_TRUE(f.Logged("Renumbering NetMails in " + f.netmail));
        EXPECT_EQ(f.File("mailer/KORVEX.INT").substr(1, 19), "KVXUTiL was here ;)");

        // a second run has nothing to do
        auto before = f.Names(f.netmail);
        ASSERT_EQ(f.Run({"/RENUM"}).exitCode, 0);
        EXPECT_EQ(f.Names(f.netmail), before);
    }
}

// What is a message and where it goes does not depend on the folder's size: in a
// small folder and in one large enough for its entries to be looked at while the
// first ones are renamed, a file without the archive attribute, a directory, a FIFO
// and the second of two equal keys keep their names, the messages keep their order
// and LASTREAD follows its message near the end.
TEST(Renumber, WhatIsRenumberedInFoldersSmallAndLarge) {
    for (int count : {5, 400}) {
        SCOPED_TRACE(count);
        Folder f;
        std::vector<std::string> subjects; // by the order of the messages
        for (int i = 0; i < count; ++i) {
            std::string name = std::to_string(3 + 2 * i) + ".MSG";
            f.Message(name, "subject " + name);
            subjects.push_back("subject " + name);
        }
        // 0<last>.MSG shares the last message's key: the one found first is the message
        std::string last = std::to_string(3 + 2 * (count - 1)) + ".MSG";
        f.Message("0" + last, "subject 0" + last);
        NoArchive(f.Message("NOARCH.MSG", "not archived"));
        testkit::MakeDirs(f.netmail + "/ZDIR.MSG");
        ASSERT_EQ(mkfifo((f.netmail + "/FIFO.MSG").c_str(), 0644), 0);
        int pointed = count - 2;
        testkit::WriteFile(f.netmail + "/LASTREAD",
                           LastRead(static_cast<uint16_t>(3 + 2 * pointed)));
        auto r = f.Run({"/RENUM"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> names = f.Names(f.netmail);
        bool lastFirst = std::find(names.begin(), names.end(), last) == names.end();
        if (!lastFirst) subjects.back() = "subject 0" + last;
        std::vector<std::string> expect = {"FIFO.MSG", "LASTREAD", "NOARCH.MSG", "ZDIR.MSG",
                                           lastFirst ? "0" + last : last};
        for (int n = 1; n <= count; ++n) {
            expect.push_back(std::to_string(n) + ".msg");
            EXPECT_EQ(f.SubjectOf(f.netmail + "/" + expect.back()), subjects[n - 1]);
        }
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(names, expect);
        EXPECT_EQ(f.LastRead(), pointed + 1);
        EXPECT_FALSE(f.Logged("Aborting"));
    }
}

// LASTREAD is put in place whole: a link to the old file keeps the old bytes.
TEST(Renumber, LastReadReplacedInOneStep) {
    Folder f;
    f.Message("4.MSG", "four");
    testkit::WriteFile(f.netmail + "/LASTREAD", LastRead(4) + "rest");
    ASSERT_EQ(link((f.netmail + "/LASTREAD").c_str(), (f.work + "/old").c_str()), 0);
    ASSERT_EQ(f.Run({"/RENUM"}).exitCode, 0);
    EXPECT_EQ(testkit::ReadFile(f.netmail + "/LASTREAD"), LastRead(1));
    EXPECT_EQ(testkit::ReadFile(f.work + "/old"), LastRead(4) + "rest");
    EXPECT_EQ(f.Names(f.netmail), (std::vector<std::string>{"1.msg", "LASTREAD"}));
}

// A folder given on the command line, DOS form on a mapped drive or POSIX.
TEST(Renumber, FolderFromCommandLine) {
    for (bool dos : {false, true}) {
        SCOPED_TRACE(dos);
        Folder f;
        testkit::MakeDirs(f.root + "/other");
        testkit::WriteFile(f.root + "/other/8.MSG", NetmailBytes(Netmail{}));
        f.Message("8.MSG", "stays");
        f.Configure();
        testkit::RunOptions o = f.Options({{"KVX_DRIVE_C", f.root}});
        auto r = testkit::Run(f.Argv({"/RENUM", dos ? "c:\\other\\" : f.root + "/other"}), o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(f.Names(f.root + "/other"), std::vector<std::string>{"1.msg"});
        EXPECT_EQ(f.Names(f.netmail), std::vector<std::string>{"8.MSG"});
        EXPECT_TRUE(f.Logged("Renumbering NetMails in " +
                             (dos ? std::string("C:\\OTHER") : f.root + "/other")));
    }
}

// Files without the archive attribute are not messages to renumber; a name they
// hold, in any spelling, is never replaced: renumbering stops with the error.
TEST(Renumber, TakenNameStopsRenumbering) {
    struct Case {
        std::string blocker;
    } cases[] = {{"1.MSG"}, {"1.msg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocker);
        Folder f;
        f.Message(c.blocker, "not archived");
        NoArchive(f.netmail + "/" + c.blocker);
        f.Message("3.MSG", "three");
        f.Message("7.MSG", "seven");
        testkit::WriteFile(f.netmail + "/LASTREAD", LastRead(3));
        ASSERT_EQ(f.Run({"/RENUM"}).exitCode, 0);
        EXPECT_TRUE(f.Logged("Error [5] renaming 3.MSG to 1.msg. Aborting !"));
        EXPECT_EQ(f.SubjectOf(f.netmail + "/" + c.blocker), "not archived");
        EXPECT_EQ(f.SubjectOf(f.netmail + "/3.MSG"), "three");
        EXPECT_EQ(f.SubjectOf(f.netmail + "/7.MSG"), "seven");
        // LASTREAD is still written, and still names the message that kept its name
        EXPECT_EQ(testkit::ReadFile(f.netmail + "/LASTREAD"), LastRead(3));
    }
}

// 7.MSG and 07.MSG share a key: one of them is listed, the other keeps its name.
TEST(Renumber, EqualKeysListedOnce) {
    Folder f;
    f.Message("7.MSG", "a");
    f.Message("07.MSG", "b");
    ASSERT_EQ(f.Run({"/RENUM"}).exitCode, 0);
    auto names = f.Names(f.netmail);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0] == "07.MSG" || names[1] == "7.MSG") << names[0] << " " << names[1];
    EXPECT_EQ(names[0] == "07.MSG" ? names[1] : names[0], "1.msg");
}

TEST(Renumber, EmptyFolderAndTossLock) {
    Folder f;
    ASSERT_EQ(f.Run({"/RENUM"}).exitCode, 0);
    auto log = f.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"No netmail found in " + f.netmail,
                                        "Renumbering NetMails in " + f.netmail}));

    Folder t;
    t.Message("5.MSG", "five");
    testkit::WriteFile(t.sem + "/KVUTOSS.NOW", "");
    ASSERT_EQ(t.Run({"/RENUM"}).exitCode, 0);
    EXPECT_TRUE(t.Logged("Other node is tossing, aborting renumbering."));
    EXPECT_EQ(t.Names(t.netmail), std::vector<std::string>{"5.MSG"});
}

// A folder that is missing or may not be read is said so, with the exit code of the
// failure, as the toss says it of its folder, not as an empty folder with 0.
TEST(Renumber, FolderMissingOrUnreadable) {
    struct Case {
        std::string option;
        std::string folder; // @ stands for the scratch directory
        int exitCode;
        std::string logged;
        bool asNobody = false; // root reads every folder
    } cases[] = {
        {"/RENUM", "@/nowhere", 3, "@/nowhere not found"},
        {"/MOVESNT", "@/nowhere", 3, "@/nowhere not found"},
        {"/MOVERVD", "@/nowhere", 3, "@/nowhere not found"},
        {"/RENUM", "Q:\\NETMAIL", 3,
         "Q:\\NETMAIL not found (drive Q: is not mapped; set KVX_DRIVE_Q)"},
        {"/RENUM", "@/locked", 5, "@/locked can't be read", true},
        {"/MOVESNT", "@/locked", 5, "@/locked can't be read", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.folder);
        Folder f;
        auto local = [&](std::string text) {
            size_t at = text.find('@');
            if (at != std::string::npos) text.replace(at, 1, f.root);
            return text;
        };
        f.sentDir = f.rcvdDir = f.root + "/moved";
        testkit::MakeDirs(f.sentDir);
        f.Configure();
        std::vector<std::string> argv = f.Argv({c.option, local(c.folder)});
        if (c.asNobody) {
            testkit::MakeDirs(f.root + "/locked");
            f.Message("../locked/3.MSG", "three", kLocal | kSent | kReceived);
            std::filesystem::permissions(f.root, std::filesystem::perms::all);
            for (const auto& e : std::filesystem::recursive_directory_iterator(f.root))
                std::filesystem::permissions(e.path(), e.is_directory()
                                                           ? std::filesystem::perms::all
                                                           : std::filesystem::perms(0666));
            std::filesystem::permissions(f.root + "/locked", std::filesystem::perms(0333));
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        auto r = testkit::Run(argv, f.Options());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(f.Logged(local(c.logged))) << r.out;
        EXPECT_FALSE(f.Logged("No netmail found in " + local(c.folder)));
        if (c.asNobody) {
            std::filesystem::permissions(f.root + "/locked", std::filesystem::perms::all);
            EXPECT_EQ(f.Names(f.root + "/locked"), std::vector<std::string>{"3.MSG"});
        }
        EXPECT_EQ(f.Names(f.sentDir), std::vector<std::string>{});
    }
}

// While the mailer routes, the renumber waits and then goes on.
TEST(Renumber, WaitsWhileRouting) {
    Folder f;
    f.Message("5.MSG", "five");
    testkit::WriteFile(f.sem + "/KVXROUTE.NOW", "");
    auto child = f.Start({"/RENUM"});
    ASSERT_TRUE(WaitFor([&] { return f.Logged("KVX is routing mail, waiting..."); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(f.Has("netmail/5.MSG"));
    std::remove((f.sem + "/KVXROUTE.NOW").c_str());
    EXPECT_EQ(child->Wait(10000), 0);
    EXPECT_EQ(f.Names(f.netmail), std::vector<std::string>{"1.msg"});
}

// The marked messages go to the next free numbers of their folder, the rest is
// renumbered; a received folder on another file system is reached by copying.
TEST(Move, MarkedMessagesMoveAndRestIsRenumbered) {
    struct Case {
        std::string option;
        uint16_t bit;
        std::string logged;
        bool otherFileSystem;
    } cases[] = {
        {"/MOVERVD", kReceived, "Moving recieved mail ", false},
        {"/MOVESNT", kSent, "Moving sent mail ", false},
        {"/MOVERVD", kReceived, "Moving recieved mail ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + (c.otherFileSystem ? " elsewhere" : ""));
        Folder f;
        std::unique_ptr<testkit::ScratchDir> shm;
        std::string target = f.root + "/moved";
        if (c.otherFileSystem) {
            setenv("TMPDIR", "/dev/shm", 1);
            shm = std::make_unique<testkit::ScratchDir>();
            unsetenv("TMPDIR");
            target = shm->path;
        }
        testkit::MakeDirs(target);
        testkit::WriteFile(target + "/5.MSG", NetmailBytes(Netmail{}));
        (c.bit == kReceived ? f.rcvdDir : f.sentDir) = target;
        f.Message("3.MSG", "three", kLocal | c.bit);
        f.Message("4.MSG", "four");
        f.Message("9.MSG", "nine", c.bit);
        auto r = f.Run({c.option});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(f.Logged("Moving NetMails from " + f.netmail + " to " + target));
        EXPECT_TRUE(f.Logged(c.logged + "3.MSG"));
        EXPECT_TRUE(f.Logged(c.logged + "9.MSG"));
        EXPECT_EQ(f.Names(f.netmail), std::vector<std::string>{"1.msg"});
        EXPECT_EQ(f.SubjectOf(f.netmail + "/1.msg"), "four");
        EXPECT_EQ(f.SubjectOf(Resolve(target, "6.MSG")), "three");
        EXPECT_EQ(f.SubjectOf(Resolve(target, "7.MSG")), "nine");
        EXPECT_EQ(f.Names(target).size(), 3u);
    }
}

TEST(Move, Refusals) {
    struct Case {
        std::string option;
        std::string rcvd, sent;
        bool tossing;
        std::string logged;
        int exitCode = 0;
    } cases[] = {
        {"/MOVERVD", "", "/x", false, "No directory for received mails defined!"},
        {"/MOVESNT", "/x", "", false, "No directory for snet mails defined!"},
        {"/MOVERVD", "@/missing", "", false, "@/missing does not exist!", 3},
        {"/MOVESNT", "", "@/missing", false, "@/missing does not exist!", 3},
        {"/MOVERVD", "@", "", true, "Other node is tossing, aborting moving."},
        {"/MOVESNT", "", "@", true, "Other node is tossing, aborting moving."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Folder f;
        auto at = [&](std::string s) {
            if (!s.empty() && s[0] == '@') s = f.root + s.substr(1);
            return s;
        };
        f.rcvdDir = at(c.rcvd);
        f.sentDir = at(c.sent);
        f.Message("2.MSG", "two", kReceived | kSent);
        if (c.tossing) testkit::WriteFile(f.sem + "/KVUTOSS.NOW", "");
        EXPECT_EQ(f.Run({c.option}).exitCode, c.exitCode);
        std::string logged = c.logged;
        if (logged[0] == '@') logged = f.root + logged.substr(1);
        EXPECT_TRUE(f.Logged(logged));
        EXPECT_EQ(f.Names(f.netmail), std::vector<std::string>{"2.MSG"});
    }
}

// A message too short for its header is reported and stays; the others move on.
TEST(Move, UnreadableMessageStays) {
    Folder f;
    f.rcvdDir = f.root + "/moved";
    testkit::MakeDirs(f.rcvdDir);
    testkit::WriteFile(f.netmail + "/2.MSG", "short");
    f.Message("5.MSG", "five", kReceived);
    f.Message("6.MSG", "six");
    ASSERT_EQ(f.Run({"/MOVERVD"}).exitCode, 0);
    EXPECT_TRUE(f.Logged(f.netmail + "/2.MSG can't be read, left in place"));
    EXPECT_EQ(f.SubjectOf(Resolve(f.rcvdDir, "1.MSG")), "five");
    EXPECT_EQ(f.Names(f.netmail), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_EQ(testkit::ReadFile(f.netmail + "/1.msg"), "short");
}

// A moved message's number is free for the rest at once: 2.MSG becomes 1.msg in the
// place of the 1.MSG that went away, and the renumbering goes on to the end.
TEST(Move, MovedMessagesLeaveTheirNumbersFree) {
    Folder f;
    f.sentDir = f.root + "/sent";
    testkit::MakeDirs(f.sentDir);
    f.Message("1.MSG", "one", kSent);
    f.Message("2.MSG", "two");
    f.Message("3.MSG", "three", kSent);
    f.Message("5.MSG", "five");
    testkit::WriteFile(f.netmail + "/LASTREAD", LastRead(5));
    ASSERT_EQ(f.Run({"/MOVESNT"}).exitCode, 0);
    EXPECT_EQ(f.Names(f.netmail), (std::vector<std::string>{"1.msg", "2.msg", "LASTREAD"}));
    EXPECT_EQ(f.SubjectOf(f.netmail + "/1.msg"), "two");
    EXPECT_EQ(f.SubjectOf(f.netmail + "/2.msg"), "five");
    EXPECT_EQ(f.LastReadSubject(), "five");
    EXPECT_EQ(f.SubjectOf(f.sentDir + "/1.MSG"), "one");
    EXPECT_EQ(f.SubjectOf(f.sentDir + "/2.MSG"), "three");
}

// A hidden or system message in the target folder, or a directory of a message's
// name, holds its number: the moved messages come after it, nothing is replaced
// and nothing stays behind.
TEST(Move, HiddenMessageInTargetHoldsItsNumber) {
    struct Case {
        std::string attributes; // "" for a directory
    } cases[] = {{"0x22"}, {"0x24"}, {"0x26"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes.empty() ? "directory" : c.attributes);
        Folder f;
        f.sentDir = f.root + "/sent";
        testkit::MakeDirs(f.sentDir);
        f.Message("../sent/5.MSG", "old five");
        std::string hidden = f.sentDir + "/8.MSG";
        if (c.attributes.empty()) {
            testkit::MakeDirs(hidden);
        } else {
            f.Message("../sent/8.MSG", "hidden eight");
            SetDosAttributes(hidden, c.attributes);
        }
        f.Message("3.MSG", "three", kSent);
        f.Message("4.MSG", "four");
        f.Message("9.MSG", "nine", kSent);
        ASSERT_EQ(f.Run({"/MOVESNT"}).exitCode, 0);
        EXPECT_EQ(f.Names(f.netmail), std::vector<std::string>{"1.msg"});
        EXPECT_EQ(f.SubjectOf(f.netmail + "/1.msg"), "four");
        EXPECT_EQ(f.Names(f.sentDir),
                  (std::vector<std::string>{"10.MSG", "5.MSG", "8.MSG", "9.MSG"}));
        EXPECT_EQ(f.SubjectOf(f.sentDir + "/9.MSG"), "three");
        EXPECT_EQ(f.SubjectOf(f.sentDir + "/10.MSG"), "nine");
        if (!c.attributes.empty()) {
            EXPECT_EQ(f.SubjectOf(hidden), "hidden eight");
        }
    }
}

// A message that another process holds open, in any access and share mode, keeps its
// name: the messages before it are renumbered, renumbering stops at it. Whether the
// first message of the folder or a later one is held, and whether others are held
// too, the folder's holders are all seen.
TEST(Renumber, HeldMessageKeepsItsName) {
    struct Case {
        std::vector<std::string> held;
        std::vector<std::string> shareArgs;
        std::vector<std::string> after;
        std::string error; // the log line
    } cases[] = {
        {{"5.MSG"},
         {"--read", "--deny-none"},
         {"1.msg", "5.MSG", "10.MSG"},
         "Error [5] renaming 5.MSG to 2.msg. Aborting !"},
        {{"5.MSG"},
         {"--write", "--deny-none"},
         {"1.msg", "5.MSG", "10.MSG"},
         "Error [5] renaming 5.MSG to 2.msg. Aborting !"},
        {{"5.MSG"},
         {"--read", "--deny-write"},
         {"1.msg", "5.MSG", "10.MSG"},
         "Error [5] renaming 5.MSG to 2.msg. Aborting !"},
        {{"5.MSG"},
         {"--exclusive"},
         {"1.msg", "5.MSG", "10.MSG"},
         "Error [5] renaming 5.MSG to 2.msg. Aborting !"},
        {{"2.MSG"},
         {"--read", "--deny-none"},
         {"2.MSG", "5.MSG", "10.MSG"},
         "Error [5] renaming 2.MSG to 1.msg. Aborting !"},
        {{"10.MSG", "2.MSG"},
         {"--read", "--deny-none"},
         {"2.MSG", "5.MSG", "10.MSG"},
         "Error [5] renaming 2.MSG to 1.msg. Aborting !"},
        {{"10.MSG"},
         {"--read", "--deny-none"},
         {"1.msg", "2.msg", "10.MSG"},
         "Error [5] renaming 10.MSG to 3.msg. Aborting !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held[0] + " " + c.shareArgs[0]);
        Folder f;
        for (const char* n : {"2.MSG", "5.MSG", "10.MSG"})
            f.Message(n, std::string("subject ") + n);
        std::vector<std::unique_ptr<testkit::Process>> holds;
        for (const auto& name : c.held) {
            std::vector<std::string> argv = {KVX_BIN_KVXHOLD};
            argv.insert(argv.end(), c.shareArgs.begin(), c.shareArgs.end());
            argv.push_back(f.netmail + "/" + name);
            holds.push_back(
                std::make_unique<testkit::Process>(argv, testkit::RunOptions{}, "", true));
            auto& h = *holds.back();
            ASSERT_TRUE(testkit::WaitFor(
                [&] { return h.Out().find("held") != std::string::npos || !h.Running(); }, 10000));
            ASSERT_NE(h.Out().find("held"), std::string::npos) << h.Out();
        }
        auto r = f.Run({"/RENUM"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expect = c.after;
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(f.Names(f.netmail), expect);
        EXPECT_TRUE(f.Logged(c.error));
    }
}

// A received message that another process holds open stays where it is and is
// renumbered with the rest; the next one moves.
TEST(Move, HeldMessageStays) {
    Folder f;
    f.rcvdDir = f.root + "/moved";
    testkit::MakeDirs(f.rcvdDir);
    testkit::WriteFile(f.rcvdDir + "/5.MSG", NetmailBytes(Netmail{}));
    f.Message("3.MSG", "three", kLocal | kReceived);
    f.Message("4.MSG", "four", kLocal | kReceived);
    f.Message("9.MSG", "nine");
    testkit::Process hold({KVX_BIN_KVXHOLD, "--read", "--deny-none", f.netmail + "/3.MSG"},
                          testkit::RunOptions{}, "", true);
    ASSERT_TRUE(
        testkit::WaitFor([&] { return hold.Out().find("held") != std::string::npos; }, 10000));
    auto r = f.Run({"/MOVERVD"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(f.Logged("Error [5] moving 3.MSG to " + f.rcvdDir));
    EXPECT_EQ(f.SubjectOf(f.netmail + "/3.MSG"), "three");
    EXPECT_EQ(f.SubjectOf(f.rcvdDir + "/7.MSG"), "four");
    EXPECT_EQ(f.Names(f.rcvdDir), (std::vector<std::string>{"5.MSG", "7.MSG"}));
    EXPECT_TRUE(f.Logged("Error [5] renaming 3.MSG to 1.msg. Aborting !"));
}
