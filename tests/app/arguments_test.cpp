// The command line into RunContext: every option, in the parser's own order.
#include "app/arguments.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A copy of the run context taken right after parsing, so a check still sees its own result when a
// later Parse has reset the global one.
struct Parsed {
    RunContext rc;
    std::string netmailDir;
};

// Runs the real parser on a fresh state. args is taken by value because argv points into its
// strings, which must stay alive and writable until ParseArguments returns.
Parsed Parse(std::vector<std::string> args, const std::string& task = "") {
    // An empty task removes the variable instead of setting it to "", so a TASK from the shell
    // that started the tests cannot choose the node.
    if (task.empty())
        unsetenv("TASK");
    else
        setenv("TASK", task.c_str(), 1);
    // ParseArguments writes into globals; without both resets an option from the previous row
    // would still be set in this one.
    ResetRunContext();
    ResetMailerConfig();
    // The first entry stands for the program name, so the options begin at argv[1] as in a real
    // start.
    std::vector<char*> argv = {const_cast<char*>("kvxutil")};
    for (auto& a : args) argv.push_back(a.data());
    ParseArguments(static_cast<int>(argv.size()), argv.data());
    // The environment belongs to the whole process, so a TASK left behind would reach the tests
    // that run after this one.
    unsetenv("TASK");
    return {gRunContext, gRunContext.TossNetmailDir};
}

} // namespace

TEST(ParseArguments, CommandsAndTheirArguments) {
    // Each row brings its own check, since the commands fill different fields of the context. Rows
    // share nothing, as Parse starts afresh for each.
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Parsed&)> check;
    } cases[] = {
        {{"/TOSS"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/TOSS");
             EXPECT_TRUE(p.rc.FastToss);
         }},
        {{"/toss", "/slow"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/TOSS");
             EXPECT_FALSE(p.rc.FastToss);
             // /slow directly after /toss is taken as the switch and not as the optional folder,
             // so the folder stays empty.
             EXPECT_EQ(p.netmailDir, "");
         }},
        {{"/TOSS", "d:\\net\\", "/SLOW"},
         [](const Parsed& p) {
             EXPECT_FALSE(p.rc.FastToss);
             // The folder loses its trailing backslash and is raised to upper case, and /SLOW is
             // still recognised behind it.
             EXPECT_EQ(p.netmailDir, "D:\\NET");
         }},
        // The word after the folder is given back: the last command wins.
        {{"/TOSS", "D:\\NET", "/CLEAN"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/CLEAN");
             EXPECT_EQ(p.netmailDir, "D:\\NET");
             EXPECT_TRUE(p.rc.FastToss);
         }},
        // A POSIX folder keeps its case.
        {{"/TOSS", "/srv/Fido/netmail/"},
         [](const Parsed& p) { EXPECT_EQ(p.netmailDir, "/srv/Fido/netmail"); }},
        {{"/SEND", "1:2/3", "C:\\x.zip", "c"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/SEND");
             // An address typed without a point is shown with point 0.
             EXPECT_EQ(FormatAddress(p.rc.TargetAddress), "1:2/3.0");
             EXPECT_EQ(p.rc.FileArg, "C:\\x.zip");
             EXPECT_EQ(p.rc.FlavourArg, 'c'); // as typed
         }},
        {{"/SEND", "2:240/5.7", "^/srv/files/a.zip", "H"},
         [](const Parsed& p) {
             EXPECT_EQ(FormatAddress(p.rc.TargetAddress), "2:240/5.7");
             // The leading ^ stays part of the argument here, and the path behind it keeps its
             // case.
             EXPECT_EQ(p.rc.FileArg, "^/srv/files/a.zip");
             EXPECT_EQ(p.rc.FlavourArg, 'H');
         }},
        {{"/REQ", "1:2/3", "files", "Secret"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/REQ");
             // File names and passwords come through as typed at this stage; neither is raised to
             // upper case.
             EXPECT_EQ(p.rc.FileArg, "files");
             EXPECT_EQ(p.rc.PasswordArg, "Secret");
         }},
        {{"/REQ", "1:2/3", "FILES"}, [](const Parsed& p) { EXPECT_EQ(p.rc.PasswordArg, ""); }},
        {{"/POLL", "1:2/3"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/POLL");
             // /POLL takes no flavour letter from the command line; the parser fills in 'I'
             // itself.
             EXPECT_EQ(p.rc.FlavourArg, 'I');
             EXPECT_EQ(FormatAddress(p.rc.TargetAddress), "1:2/3.0");
         }},
        {{"/RENUM", "c:\\mail\\"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/RENUM");
             EXPECT_EQ(p.rc.NetmailDirArg, "C:\\MAIL");
         }},
        {{"/MOVERVD"}, [](const Parsed& p) { EXPECT_EQ(p.rc.Command, "/MOVERVD"); }},
        {{"/MOVESNT", "D:\\X"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/MOVESNT");
             EXPECT_EQ(p.rc.NetmailDirArg, "D:\\X");
         }},
        {{"/INH", "/ANS", "/NS"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/INH");
             EXPECT_TRUE(p.rc.AnsFlag);
             EXPECT_TRUE(p.rc.NoSortFlag);
         }},
        {{"/DLC", "/NOEEP", "/DRVREP=C:D"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/DLC");
             EXPECT_TRUE(p.rc.NoEepFlag);
             EXPECT_EQ(p.rc.DriveFrom, "C");
             EXPECT_EQ(p.rc.DriveTo, "D");
         }},
        {{"/DRVREP=CD"},
         [](const Parsed& p) {
             // Without the colon between the two letters the switch sets neither a drive nor a
             // command.
             EXPECT_EQ(p.rc.Command, "");
             EXPECT_EQ(p.rc.DriveFrom, "");
         }},
        {{"/tl=c:\\ra\\timelog.bbs"},
         [](const Parsed& p) {
             // Command keeps the equals sign as part of its name, and the value goes to a field of
             // its own.
             EXPECT_EQ(p.rc.Command, "/TL=");
             EXPECT_EQ(p.rc.TlArg, "C:\\RA\\TIMELOG.BBS");
         }},
        {{"/DPOLL=2:240/5,2:240/6;C:\\DP"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/DPOLL=");
             EXPECT_EQ(p.rc.DpollArg, "2:240/5,2:240/6;C:\\DP");
         }},
        {{"/NOTIFYALL"}, [](const Parsed& p) { EXPECT_EQ(p.rc.Command, "/NOTIFY"); }},
        {{"/MULTILC", "/OUT"}, [](const Parsed& p) { EXPECT_EQ(p.rc.Command, "/OUT"); }},
        {{"/WOH"}, [](const Parsed& p) { EXPECT_EQ(p.rc.Command, "/WOH"); }},
        {{"/SITE", "/S:5"}, [](const Parsed& p) { EXPECT_EQ(p.rc.Command, "/SITE"); }},
        {{"/C:  c:\\kvx\\k.cfg", "/CLEAN"},
         [](const Parsed& p) { EXPECT_EQ(p.rc.ConfigOverride, "C:\\KVX\\K.CFG"); }},
        {{"/C:/srv/Korvex.cfg", "/CLEAN"},
         [](const Parsed& p) { EXPECT_EQ(p.rc.ConfigOverride, "/srv/Korvex.cfg"); }},
        {{"/PINT", "Hello", "/NODE5", "World"},
         [](const Parsed& p) {
             EXPECT_EQ(p.rc.Command, "/PINT");
             EXPECT_EQ(p.rc.PintText, "Hello /NODE5 World"); // /PINT takes the rest
             // /NODE5 was swallowed as text, so the node remains the default 1.
             EXPECT_EQ(p.rc.NodeNumber, 1);
         }},
        {{"/PINT"}, [](const Parsed& p) { EXPECT_EQ(p.rc.PintText, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        c.check(Parse(c.args));
    }
}

// Fixes the order of precedence: a /NODE switch, then TASK, then node 1. A value that is given but
// cannot be used yields node 0, not the default.
TEST(ParseArguments, NodeNumber) {
    EXPECT_EQ(Parse({"/CLEAN"}).rc.NodeNumber, 1);
    EXPECT_EQ(Parse({"/CLEAN"}, "2").rc.NodeNumber, 2);
    EXPECT_EQ(Parse({"/NODE3", "/CLEAN"}, "2").rc.NodeNumber, 3);
    // The switch also counts behind the command and in lower case.
    EXPECT_EQ(Parse({"/CLEAN", "/node4"}).rc.NodeNumber, 4);
    EXPECT_EQ(Parse({"/CLEAN"}, "two").rc.NodeNumber, 0);
    EXPECT_EQ(Parse({"/NODEX", "/CLEAN"}).rc.NodeNumber, 0);
    // Digits alone are not enough: 70000 is refused as node 0 and not cut down to some smaller
    // number.
    EXPECT_EQ(Parse({"/NODE70000", "/CLEAN"}).rc.NodeNumber, 0);
}

// Every argument is taken in upper case, and so is a path in DOS form; a POSIX
// path keeps its case, as the programs that read it need it.
TEST(ParseArguments, UpperCaseExceptPosixPaths) {
    struct Case {
        std::vector<std::string> args;
        // A pointer to member lets one table check different string fields; /drvrep=c:d needs two
        // rows because it fills two of them.
        std::string RunContext::*field;
        // In a /DPOLL value the part behind the semicolon is judged as a path by itself:
        // "abc;Poll/Here" gives "ABC;Poll/Here". A backslash makes even a relative path DOS form,
        // so "net\in" is raised while "Net/Out" stays. The folders of /TOSS and /RENUM lose their
        // trailing separator, but the /DPOLL value keeps it, as in "C:\DP\".
        std::string want;
    } cases[] = {
        {{"/DPOLL=abc"}, &RunContext::DpollArg, "ABC"},
        {{"/dpoll=2:240/5,z2;c:\\dp\\"}, &RunContext::DpollArg, "2:240/5,Z2;C:\\DP\\"},
        {{"/DPOLL=2:240/5;/srv/fido/Poll"}, &RunContext::DpollArg, "2:240/5;/srv/fido/Poll"},
        {{"/DPOLL=abc;Poll/Here"}, &RunContext::DpollArg, "ABC;Poll/Here"},
        {{"/DPOLL=abc;"}, &RunContext::DpollArg, "ABC;"},
        {{"/TOSS", "d:\\net\\"}, &RunContext::TossNetmailDir, "D:\\NET"},
        {{"/TOSS", "/srv/Fido/net/"}, &RunContext::TossNetmailDir, "/srv/Fido/net"},
        {{"/RENUM", "c:\\mail\\"}, &RunContext::NetmailDirArg, "C:\\MAIL"},
        {{"/RENUM", "/srv/Fido/Mail/"}, &RunContext::NetmailDirArg, "/srv/Fido/Mail"},
        {{"/MOVERVD", "net\\in"}, &RunContext::NetmailDirArg, "NET\\IN"},
        {{"/MOVESNT", "Net/Out"}, &RunContext::NetmailDirArg, "Net/Out"},
        {{"/tl=c:\\ra\\timelog.bbs"}, &RunContext::TlArg, "C:\\RA\\TIMELOG.BBS"},
        {{"/tl=/srv/Ra/TimeLog.bbs"}, &RunContext::TlArg, "/srv/Ra/TimeLog.bbs"},
        {{"/drvrep=c:d"}, &RunContext::DriveFrom, "C"},
        {{"/drvrep=c:d"}, &RunContext::DriveTo, "D"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message by its first two arguments, as the expectation below
        // is the same line for all rows.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        EXPECT_EQ(Parse(c.args).rc.*c.field, c.want);
    }
}
