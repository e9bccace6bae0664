// /SEND, /REQ and /POLL end to end through kvxutil.
#include "netmail/toss_system.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tossfix;

namespace {

// Main zone 2, as the Part's examples have it.
struct Zone2System : System {
    Zone2System() { akas = {"2:240/1"}; }
};

bool Signalled(const System& sys) {
    return sys.Has("sem/KVXSCAN.ALL") && sys.Has("sem/KVXWOH.ALL");
}

} // namespace

// A flow entry as typed: DOS paths upper-cased, POSIX paths as they are; the
// same entry again is reported and not written twice.
TEST(Send, FlowEntryOnceEach) {
    struct Case {
        std::string address, file, flavour, flow, entry, shown;
    } cases[] = {
        {"2:240/5", "^c:\\files\\x.zip", "h", "out/00f00005.hlo", "^C:\\FILES\\X.ZIP", "FAtt(H)"},
        {"2:240/5", "#/srv/fido/Big.Zip", "C", "out/00f00005.clo", "#/srv/fido/Big.Zip", "FAtt(C)"},
        {"2:240/5.7", "/srv/fido/a.zip", "f", "out/00f00005.pnt/00000007.flo", "/srv/fido/a.zip",
         "FAtt(F)"},
        {"1:2/3", "/srv/fido/a.zip", "I", "out/00020003.ilo", "/srv/fido/a.zip", "FAtt(I)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        Zone2System sys;
        auto r = sys.Kvx({"/SEND", c.address, c.file, c.flavour});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(sys.File(c.flow), c.entry + "\r\n");
        std::string what =
            c.shown + kArrow +
            (c.address.find('.') == std::string::npos ? c.address + ".0" : c.address);
        EXPECT_TRUE(sys.Logged(what + "  " + c.entry));
        EXPECT_TRUE(Signalled(sys));
        EXPECT_EQ(sys.File("mailer/KORVEX.INT").substr(1, 19), "KVXUTiL was here ;)");

        ASSERT_EQ(sys.Kvx({"/SEND", c.address, c.file, c.flavour}).exitCode, 0);
        EXPECT_EQ(sys.File(c.flow), c.entry + "\r\n");
        EXPECT_TRUE(sys.Logged(what + "  " + c.entry + " [already done]"));
        EXPECT_FALSE(sys.Has(c.flow.substr(0, c.flow.size() - 3) + "bsy"));
    }
}

// A file that does not exist is listed all the same (a batch may make it later),
// with a warning in the log and on standard error; one that exists gets none.
TEST(Send, MissingFileIsWrittenWithAWarning) {
    Zone2System sys;
    std::string there = sys.work + "/There.zip", missing = sys.work + "/missing.zip";
    testkit::WriteFile(there, "zip");
    struct Case {
        std::string file;
        bool warned;
    } cases[] = {{there, false}, {"^" + there, false}, {missing, true}, {"#" + missing, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = sys.Kvx({"/SEND", "2:240/5", c.file, "H"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string path = c.file[0] == '^' || c.file[0] == '#' ? c.file.substr(1) : c.file;
        std::string warning = "Warning: " + path + " does not exist (yet)";
        EXPECT_EQ(sys.Logged(warning), c.warned);
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << r.err;
        EXPECT_NE(sys.File("out/00f00005.hlo").find(c.file + "\r\n"), std::string::npos);
    }
}

// A new entry goes behind what the flow file already lists.
TEST(Send, AppendsToExistingFlowFile) {
    Zone2System sys;
    testkit::WriteFile(sys.out + "/00f00005.hlo", "^C:\\OLD.ZIP\r\n");
    ASSERT_EQ(sys.Kvx({"/SEND", "2:240/5", "C:\\NEW.ZIP", "H"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00005.hlo"), "^C:\\OLD.ZIP\r\nC:\\NEW.ZIP\r\n");
}

// A busy node: one log line, nothing written, no rescan, the mailer's flag kept.
TEST(Send, BusyNode) {
    struct Case {
        std::vector<std::string> args;
        std::string busyFlag, logged;
    } cases[] = {
        {{"/SEND", "2:240/5", "C:\\X.ZIP", "c"},
         "out/00f00005.bsy",
         "FAtt(C)" + kArrow + "2:240/5.0 [Node is buzy!]"},
        {{"/SEND", "2:240/5.7", "C:\\X.ZIP", "c"},
         "out/00f00005.pnt/00000007.bsy",
         "FAtt(C)" + kArrow + "2:240/5.7 [Node is buzy!]"},
        {{"/REQ", "2:240/5", "FILES", "PW"},
         "out/00f00005.bsy",
         "FReq" + kArrow + "2:240/5.0 [Node is buzy!]"},
        {{"/POLL", "2:240/5"}, "out/00f00005.bsy", "Preparing poll on: 2:240/5.0 [Node is buzy!]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Zone2System sys;
        testkit::WriteFile(sys.root + "/" + c.busyFlag, "binkd");
        ASSERT_EQ(sys.Kvx(c.args).exitCode, 0);
        EXPECT_TRUE(sys.Logged(c.logged));
        EXPECT_EQ(testkit::ReadFile(sys.root + "/" + c.busyFlag), "binkd");
        EXPECT_FALSE(Signalled(sys));
        size_t files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(sys.out))
            files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
}

// Requests: the name in upper case, with " !" and the password when there is one;
// the password never reaches the log.
TEST(Request, WithAndWithoutPassword) {
    Zone2System sys;
    ASSERT_EQ(sys.Kvx({"/REQ", "2:240/5", "files"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00005.req"), "FILES\r\n");
    EXPECT_TRUE(sys.Logged("FReq" + kArrow + "2:240/5.0  FILES"));
    EXPECT_TRUE(Signalled(sys));

    ASSERT_EQ(sys.Kvx({"/REQ", "2:240/5", "files", "secret"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00005.req"), "FILES\r\nFILES !SECRET\r\n");
    ASSERT_EQ(sys.Kvx({"/REQ", "2:240/5", "FILES", "Secret"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00005.req"), "FILES\r\nFILES !SECRET\r\n");
    EXPECT_TRUE(sys.Logged("FReq" + kArrow + "2:240/5.0  FILES [already done]"));
    std::string log = testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
    EXPECT_EQ(log.find("ECRET"), std::string::npos);

    ASSERT_EQ(sys.Kvx({"/REQ", "2:240/5.7", "nodelist"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00005.pnt/00000007.req"), "NODELIST\r\n");
}

// A poll keeps what an immediate flow file lists, or creates it empty.
TEST(Poll, KeepsExistingEntries) {
    Zone2System sys;
    testkit::WriteFile(sys.out + "/00f00005.ilo", "^C:\\A.ZIP\r\n");
    ASSERT_EQ(sys.Kvx({"/POLL", "2:240/5"}).exitCode, 0);
    EXPECT_EQ(sys.File("out/00f00005.ilo"), "^C:\\A.ZIP\r\n");
    EXPECT_TRUE(sys.Logged("Preparing poll on 2:240/5.0"));
    EXPECT_TRUE(Signalled(sys));

    ASSERT_EQ(sys.Kvx({"/POLL", "2:240/6"}).exitCode, 0);
    EXPECT_TRUE(sys.Has("out/00f00006.ilo"));
    EXPECT_EQ(sys.File("out/00f00006.ilo"), "");
}

// Foreign zones get their directory with "Use (Z)ones"; without it the main outbound.
TEST(Poll, ForeignZone) {
    {
        Zone2System sys;
        sys.options = kUseZones;
        ASSERT_EQ(sys.Kvx({"/POLL", "1:2/3.4"}).exitCode, 0);
        EXPECT_TRUE(sys.Logged("Creating new OutBoundDir : " + sys.out + ".001"));
        EXPECT_TRUE(sys.Has("out.001/00020003.pnt/00000004.ilo"));
    }
    {
        Zone2System sys;
        sys.options = 0;
        ASSERT_EQ(sys.Kvx({"/POLL", "1:2/3"}).exitCode, 0);
        EXPECT_TRUE(sys.Has("out/00020003.ilo"));
        EXPECT_FALSE(sys.Has("out.001"));
    }
}

// A flow file that cannot be written ends the run through the error exit, and the
// busy flag taken for it goes too.
TEST(Send, UnwritableFlowFile) {
    Zone2System sys;
    testkit::MakeDirs(sys.out + "/00f00005.hlo");
    auto r = sys.Kvx({"/SEND", "2:240/5", "C:\\X.ZIP", "H"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos);
    EXPECT_FALSE(sys.Has("out/00f00005.bsy"));
}

// An entry appended to a flow or request file goes on a line of its own, also when
// another program or an editor left the last line without its end: /SEND, /REQ and
// the toss (an attach and a request, two messages each to the same system) alike.
// A line ended by CR LF, LF or CR alone, and an empty file, get nothing before it.
TEST(OutboundFiles, AppendedEntriesStartOnALineOfTheirOwn) {
    struct Writer {
        std::string name, file, old, added;
        std::function<void(System&)> run;
    } writers[] = {
        {"/SEND", "out/00020003.flo", "^C:\\FILES\\OLD.ZIP", "C:\\FILES\\A.ZIP\r\n",
         [](System& sys) {
             ASSERT_EQ(sys.Kvx({"/SEND", "1:2/3", "C:\\FILES\\A.ZIP", "F"}).exitCode, 0);
         }},
        {"/REQ", "out/00020003.req", "OLDFILE", "NEWFILE !PW\r\n",
         [](System& sys) {
             ASSERT_EQ(sys.Kvx({"/REQ", "1:2/3", "newfile", "pw"}).exitCode, 0);
         }},
        {"/TOSS attach", "out/00020003.flo", "^C:\\FILES\\OLD.ZIP",
         "C:\\FILES\\A.ZIP\r\nC:\\FILES\\B.ZIP\r\n",
         [](System& sys) {
             Netmail m;
             m.attribute = kLocal | kAttach;
             m.subject = "C:\\FILES\\A.ZIP";
             sys.Put(1, m);
             m.subject = "C:\\FILES\\B.ZIP";
             sys.Put(2, m);
             ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
         }},
        {"/TOSS request", "out/00020003.req", "OLDFILE", "NEWFILE !PW\r\nNODELIST\r\n",
         [](System& sys) {
             Netmail m;
             m.attribute = kLocal | kRequest;
             m.subject = "NEWFILE !PW";
             sys.Put(1, m);
             m.subject = "NODELIST";
             sys.Put(2, m);
             ASSERT_EQ(sys.Kvx({"/TOSS"}).exitCode, 0);
         }},
    };
    struct Ending {
        std::string name, end, between;
        bool empty = false;
    } endings[] = {
        {"empty file", "", "", true}, {"CR LF", "\r\n", ""}, {"LF", "\n", ""}, {"CR", "\r", ""},
        {"no end", "", "\r\n"},
    };
    for (const auto& w : writers)
        for (const auto& e : endings) {
            SCOPED_TRACE(w.name + ", " + e.name);
            System sys;
            std::string old = e.empty ? "" : w.old + e.end;
            testkit::WriteFile(sys.root + "/" + w.file, old);
            w.run(sys);
            EXPECT_EQ(sys.File(w.file), old + e.between + w.added);
        }
}
