// kvxmsg write end to end: the stored message byte for byte, the flavours and file
// lists, the refusals with their exit codes, the system it finds as kvxutil does,
// MSGID serials across runs, and a write that fails on the way.
#include "msgtool/msgtool_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace msgfix;

namespace {

// kvxmsg write with the given arguments; the body comes from input.
testkit::RunResult Write(const MsgSystem& sys, std::vector<std::string> args,
                         const std::string& input = "",
                         const std::map<std::string, std::string>& env = {},
                         const std::string& cwd = "") {
    // The command word has to stand first. args is a copy, so the caller's list stays as it is,
    // and sys.Msg writes the configuration anew before it starts the program.
    args.insert(args.begin(), "write");
    return sys.Msg(args, input, env, cwd);
}

// An address without a subject, attach or request. Alone it is refused, so the tests below add the
// part they are about.
const std::vector<std::string> kToBoss = {"--to", "Boss Node", "--dest", "2:240/1"};

// b goes behind a, which matters for --attach and --request: the words that follow them are their
// file list.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The layout checked here: sender at 0, recipient at 36, subject at 72, date at 144, thirteen
// 16-bit words from 164 to 188, and the text from 190 on.
TEST(KvxmsgWrite, TheStoredMessageByteForByte) {
    MsgSystem sys;
    // An empty 7.MSG is enough to make the next number 8: the write counts on from the highest
    // number and does not fill the gap from 1 to 6.
    testkit::WriteFile(sys.MessagePath(7), "");
    auto r = Write(sys,
                   {"--to", "Point Sysop", "--from", "Joe", "--dest", "2:240/1.7", "--subject",
                    "Hello there", "--crash", "--private"},
                   "Line one\nLine two\r\n\nlast line without end");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, sys.MessagePath(8) + "\n"); // the next number, its host path
    EXPECT_EQ(r.err, "");

    std::string m = sys.Message(8);
    // The substr calls below throw when they start beyond the end of the string, so a short
    // message has to stop the test here.
    ASSERT_GT(m.size(), 190u);
    EXPECT_EQ(m.substr(0, 36), netmailfix::Field("Joe", 36));
    EXPECT_EQ(m.substr(36, 36), netmailfix::Field("Point Sysop", 36));
    EXPECT_EQ(m.substr(72, 72), netmailfix::Field("Hello there", 72));
    // The time of the run is not known, so only the form is checked: two digits, month, two
    // digits, two blanks and the time make 19 characters, and the NUL at 163 ends the 20-byte
    // field.
    EXPECT_TRUE(std::regex_match(m.substr(144, 19),
                                 std::regex(R"(\d\d [A-Z][a-z][a-z] \d\d  \d\d:\d\d:\d\d)")))
        << m.substr(144, 19);
    EXPECT_EQ(m[163], '\0');
    // Node 1 and node 5 stand at 166 and 168, the nets at 172 and 174, the zones at 176 and 178.
    // The point words 180 and 182 stay 0 although the destination is point 7; the TOPT line
    // carries it. The attribute 0x0103 is 0x0100, which a plain message has too, plus 0x0002 for
    // --crash and 0x0001 for --private.
    const std::pair<size_t, uint16_t> words[] = {
        {164, 0}, {166, 1}, {168, 5}, {170, 0}, {172, 240},    {174, 240}, {176, 2},
        {178, 2}, {180, 0}, {182, 0}, {184, 0}, {186, 0x0103}, {188, 0}};
    for (const auto& [offset, value] : words) EXPECT_EQ(WordAt(m, offset), value) << offset;

    // The serial differs from run to run, so it is taken from the message, checked for its form,
    // and then put into the expected text.
    std::string serial = MsgIdSerial(m);
    EXPECT_TRUE(std::regex_match(serial, std::regex("[0-9A-F]{8}"))) << serial;
    // INTL names the destination first and leaves out the points. There is no FMPT line because
    // the origin has point 0. LF and CRLF input both end up as CRLF, the blank line is kept, and
    // the last line gets the end it lacked. The byte FD is the raised 2 in code page 437.
    EXPECT_EQ(m.substr(190), "\x01MSGID: 2:240/5.0 " + serial +
                                 "\r\n"
                                 "\x01INTL 2:240/1 2:240/5\r\n"
                                 "\x01TOPT 7\r\n"
                                 "\x01PID: KVXMSG 1.0g13\xFD\r\n"
                                 "Line one\r\nLine two\r\n\r\nlast line without end\r\n");
    EXPECT_TRUE(sys.Logged("kvxmsg : 2:240/5.0" + tossfix::kArrow + "2:240/1.7  " +
                           sys.MessagePath(8) + "  Hello there"))
        << testkit::ReadFile(sys.logs + "/KVXUT1.LOG");
}

// The bits, FLAGS and subjects the toss acts on, for each way to write a message.
TEST(KvxmsgWrite, FlavoursAndFileLists) {
    // args are added to kToBoss. flags is the text expected after the word FLAGS; when it is empty
    // the message must have no such line.
    struct Case {
        std::vector<std::string> args;
        uint16_t attribute;
        std::string flags, subject;
    };
    MsgSystem sys;
    std::string a = sys.root + "/files/a.zip", b = sys.root + "/files/b.txt";
    testkit::WriteFile(a, "a");
    testkit::WriteFile(b, "b");
    // --hold adds 0x0200 to the basic 0x0100, an attach 0x0010, and a request 0x0800, so a crash
    // request has 0x0800 + 0x0100 + 0x0002 = 0x0902. Direct and immediate have no bit here and
    // appear in FLAGS only. The order there is fixed: --tfs before --direct still gives "DIR TFS".
    // A request's password is split off as a word of its own with the "!" in front.
    const Case cases[] = {
        {{"--subject", "Plain"}, 0x0100, "", "Plain"},
        {{"--subject", "Held", "--hold"}, 0x0300, "", "Held"},
        {{"--subject", "Direct", "--direct"}, 0x0100, "DIR", "Direct"},
        {{"--subject", "Now", "--immediate"}, 0x0100, "IMM", "Now"},
        {{"--attach", a, b, "--kfs"}, 0x0110, "KFS", a + " " + b},
        {{"--attach=" + a, "--tfs", "--direct"}, 0x0110, "DIR TFS", a},
        {{"--attach", "files/b.txt"}, 0x0110, "", b}, // relative to where it runs
        {{"--attach", sys.root + "/files/later.zip", "--no-check"},
         0x0110,
         "",
         sys.root + "/files/later.zip"},
        {{"--request", "FILES", "NODELIST!SECRET", "--crash"},
         0x0902,
         "",
         "FILES NODELIST !SECRET"},
    };
    // The folder starts empty, so the writes make 1.MSG, 2.MSG and so on. A failed write must end
    // the test, or n would no longer match the files.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        // from the system's directory, for the relative path
        auto r = Write(sys, With(kToBoss, c.args), "", {}, sys.root);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string m = sys.Message(++n);
        EXPECT_EQ(WordAt(m, 186), c.attribute);
        EXPECT_EQ(FieldText(m, 72, 72), c.subject);
        // The literal is split because F is a hex digit: written in one piece, the escape would
        // swallow it and no longer mean the byte 01.
        size_t flags = m.find("\x01"
                              "FLAGS ");
        // The 9 is one byte 01, six for "FLAGS " and two for CRLF; with "DIR" that compares 12
        // bytes, so a further flag behind it would show as well.
        if (c.flags.empty())
            EXPECT_EQ(flags, std::string::npos);
        else
            EXPECT_EQ(m.substr(flags, 9 + c.flags.size()), "\x01"
                                                           "FLAGS " +
                                                               c.flags + "\r\n");
    }
    // the request's password stays out of the log
    EXPECT_TRUE(sys.Logged("kvxmsg : 2:240/5.0" + tossfix::kArrow + "2:240/1.0  " +
                           sys.MessagePath(n) + "  FILES NODELIST"));
}

// Input that cannot make a message is refused with its reason and exit code 1,
// and nothing is written.
TEST(KvxmsgWrite, RefusedInput) {
    // reason is a part of the error text, not the whole of it.
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    MsgSystem sys;
    std::string file = sys.root + "/files/a.zip";
    testkit::WriteFile(file, "a");
    // a.zip exists, so the rows that name it fail for the rule they test and not for a missing
    // file; --no-check does the same for paths that do not exist. Node 70000 is beyond 65535, the
    // most a 16-bit header word holds. In "--attach --kfs" the second word is an option and not a
    // file, so the list is empty.
    const Case cases[] = {
        {{"--dest", "2:240/1", "--subject", "x"}, "write needs --to NAME"},
        {{"--to", "B", "--subject", "x"}, "write needs --dest ADDRESS"},
        {kToBoss, "write needs --subject, --attach or --request"},
        {With(kToBoss, {"--subject", "x", "--attach", file}), "--subject beside --attach"},
        {With(kToBoss, {"--attach", file, "--request", "FILES"}), "separate messages"},
        {With(kToBoss, {"--subject", "x", "--kfs"}), "--kfs needs --attach"},
        {With(kToBoss, {"--attach", file, "--kfs", "--tfs"}), "--kfs and --tfs together"},
        {With(kToBoss, {"--subject", "x", "--crash", "--hold"}), "--hold beside another flavour"},
        {With(kToBoss, {"--subject", "x", "--to", "C"}), "--to is given twice"},
        {With(kToBoss, {"--subject", "x", "--bogus"}), "unknown option --bogus"},
        {With(kToBoss, {"--subject", "x", "stray"}), "unexpected argument stray"},
        {With(kToBoss, {"--subject"}), "--subject needs a value"},
        {With(kToBoss, {"--subject", "x", "--crash=yes"}), "--crash takes no value"},
        {{"--to", "B", "--dest", "2:240", "--subject", "x"},
         "--dest 2:240 is no address (zone:net/node or zone:net/node.point)"},
        {{"--to", "B", "--dest", "0:240/1", "--subject", "x"}, "--dest 0:240/1 is no address"},
        {{"--to", "B", "--dest", "2:240/70000", "--subject", "x"}, "is no address"},
        {{"--to", "B", "--dest", "2:240/1.x", "--subject", "x"}, "is no address"},
        {{"--to", std::string(36, 'T'), "--dest", "2:240/1", "--subject", "x"},
         "is 36 characters long; a packet carries at most 35"},
        {With(kToBoss, {"--subject", "x", "--from", std::string(40, 'F')}),
         "--from \"" + std::string(40, 'F') +
             "\" is 40 characters long; a packet carries at most 35"},
        {With(kToBoss, {"--subject", std::string(72, 'S')}),
         "--subject is 72 characters long; a packet carries at most 71"},
        {With(kToBoss,
              {"--attach", sys.root + "/files/" + std::string(70, 'x') + ".zip", "--no-check"}),
         "the list of files to attach is"},
        {With(kToBoss, {"--attach", sys.root + "/files/gone.zip"}),
         "the file to attach " + sys.root + "/files/gone.zip does not exist"},
        {With(kToBoss, {"--attach", sys.root + "/files"}), "is a directory"},
        {With(kToBoss, {"--attach", sys.root + "/my files/a.zip", "--no-check"}), "holds a blank"},
        {With(kToBoss, {"--request", "!PW"}), "names no file"},
        {With(kToBoss, {"--attach", "--kfs"}), "--attach needs at least one file"},
        {With(kToBoss, {"--request"}), "--request needs at least one file"},
        {With(kToBoss, {"--node", "x", "--subject", "x"}), "--node x is no node number"},
    };
    for (const Case& c : cases) {
        auto r = Write(sys, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.reason << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, "kvxmsg: ")) << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << c.reason << "\n" << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The rows share one system, so a single count at the end shows that none of them left a
    // message.
    EXPECT_EQ(sys.MessageCount(), 0u);
    // Wrong command lines as a whole: a command with an option it does not take, an unknown one,
    // one without its argument, and no command at all.
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"list", "--to", "x"}, {"bogus"}, {"show"}, {}}) {
        auto r = sys.Msg(command);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err, "");
    }
}

// Names and subjects of the longest length a packet carries are taken and stored
// whole; one character more is refused (above).
TEST(KvxmsgWrite, TextsOfTheLongestLengthAreStoredWhole) {
    struct Case {
        std::vector<std::string> args;
        size_t offset, size; // the field of the stored message
        std::string text;
    };
    // One less than the field sizes 36 and 72, which leaves room for the NUL that ends the text.
    const std::string to(35, 'T'), from(35, 'F'), subject(71, 'S');
    const Case cases[] = {
        {{"--to", to, "--dest", "2:240/1", "--subject", "x"}, 36, 36, to},
        {With(kToBoss, {"--subject", "x", "--from", from}), 0, 36, from},
        {With(kToBoss, {"--subject", subject}), 72, 72, subject},
    };
    MsgSystem sys;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 1) + std::to_string(c.text.size()));
        auto r = Write(sys, c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // FieldText stops at the first NUL, so a text cut short by even one character would not
        // compare equal.
        EXPECT_EQ(FieldText(sys.Message(++n), c.offset, c.size), c.text);
    }
}

// What kvxutil needs, kvxmsg needs as well: KVXUTIL.CMP (exit code 2), the mailer
// configuration of the node (TASK, --node, --config), its netmail folder (3).
TEST(KvxmsgWrite, FindsTheSystemAsKvxutilDoes) {
    MsgSystem sys;
    // run below starts the program itself and not through sys.Msg, which would otherwise write the
    // configuration.
    sys.Configure();
    // A second folder, so that the path printed by a run tells which configuration it read.
    std::string other = sys.root + "/other";
    testkit::MakeDirs(other);
    testkit::WriteFile(sys.mailer + "/KORVEX2.CFG",
                       "NETMAIL " + other + "\r\nLOGFILE " + sys.logs + "/korvex.log\r\n");
    testkit::WriteFile(sys.root + "/alt.cfg", "NETMAIL " + other + "\r\n");
    // --orig is given because the configurations written here for node 2 and for --config name no
    // AKA to send from.
    std::vector<std::string> base = {"write",  "--to",    "B",         "--dest", "2:240/1",
                                     "--orig", "2:240/5", "--subject", "x"};
    testkit::RunOptions o = sys.Options();
    // Works on a copy of the options, so the environment set for one run does not carry over to
    // the next.
    auto run = [&](std::vector<std::string> extra, const std::map<std::string, std::string>& env) {
        std::vector<std::string> argv = {KVX_BIN_KVXMSG};
        argv.insert(argv.end(), base.begin(), base.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        testkit::RunOptions opt = o;
        for (const auto& [k, v] : env) opt.env[k] = v;
        return testkit::Run(argv, opt);
    };

    auto r = run({}, {{"TASK", "2"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, other + "/1.MSG\n");
    EXPECT_TRUE(testkit::Exists(sys.logs + "/KVXUT2.LOG"));
    // --node wins over TASK: the message goes to the folder of node 1 although TASK says 2.
    r = run({"--node", "1"}, {{"TASK", "2"}});
    EXPECT_EQ(r.out, sys.netmail + "/1.MSG\n") << r.err;
    // The number is 2 because the first run, as node 2, already put 1.MSG into this folder.
    r = run({"--config", sys.root + "/alt.cfg"}, {});
    EXPECT_EQ(r.out, other + "/2.MSG\n") << r.err;
    r = run({"--folder", sys.root + "/nowhere"}, {});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Contains(r.err, "the netmail folder " + sys.root + "/nowhere does not exist"));
    r = run({"--config", sys.root + "/alt.cfg", "--node", "7"}, {});
    EXPECT_EQ(r.exitCode, 0) << r.err; // no LOGFILE: the log is KVXUT7.LOG where it runs
    EXPECT_TRUE(testkit::Exists(sys.work + "/KVXUT7.LOG"));

    testkit::WriteFile(sys.root + "/nonetmail.cfg", "AKA 2:240/5\r\n");
    r = run({"--config", sys.root + "/nonetmail.cfg"}, {});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Contains(r.err, "names no NETMAIL folder; give --folder")) << r.err;

    r = run({"--config", sys.root + "/missing.cfg"}, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "the mailer configuration " + sys.root + "/missing.cfg")) << r.err;

    // Comes last because the runs before it need this file.
    std::filesystem::remove(sys.prog + "/KVXUTIL.CMP");
    r = run({}, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Error (2) reading " + sys.prog +
                         "/KVXUTIL.CMP.\nPlease run KVUSETUP first !\nLooked for " + sys.prog +
                         "/KVXUTIL.CMP (the directory KVXUTIL_DIR names); set KVXUTIL_DIR to the "
                         "directory that holds KVXUTIL.CMP, or run kvusetup to make it there.\n");
}

// Two messages in one second never share a MSGID: receiving tossers would drop the
// second as a duplicate. Runs one after the other and at the same time.
TEST(KvxmsgWrite, MsgIdSerialsStayUniqueAcrossRuns) {
    MsgSystem sys;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Write(sys, With(kToBoss, {"--subject", "x"})).exitCode, 0);
    // Process starts a program without waiting for it, so the eight runs overlap.
    std::vector<std::unique_ptr<testkit::Process>> runs;
    sys.Configure();
    for (int i = 0; i < 8; ++i) {
        testkit::RunOptions o = sys.Options();
        runs.push_back(std::make_unique<testkit::Process>(
            std::vector<std::string>{KVX_BIN_KVXMSG, "write", "--to", "B", "--dest", "2:240/1",
                                     "--orig", "2:240/5", "--subject", "at once"},
            o, sys.work + "/run" + std::to_string(i)));
    }
    // The messages can be read only after the runs have ended; the three from above and these
    // eight make 11.
    for (auto& p : runs) EXPECT_EQ(p->Wait(30000), 0) << p->Err();
    std::set<std::string> serials;
    std::string last;
    for (int n = 1; n <= 11; ++n) {
        std::string serial = MsgIdSerial(sys.Message(n));
        // With a fixed length of 8 upper-case hex digits, comparing the strings gives the same
        // order as comparing the numbers. The checks below and the order of the set depend on it.
        ASSERT_EQ(serial.size(), 8u) << n;
        serials.insert(serial);
        // Only the first three are checked for their order. Among runs at the same time, a lower
        // message number need not go with a lower serial.
        if (n <= 3) {
            EXPECT_GT(serial, last); // one after the other: counting up
            last = serial;
        }
    }
    EXPECT_EQ(serials.size(), 11u);
    // The file keeps the serial given last, which is the highest of the set.
    EXPECT_EQ(testkit::ReadFile(sys.prog + "/KVXMSG.SER"), *serials.rbegin() + "\r\n");

    // A serial ahead of the clock (the clock was set back) goes on counting up.
    testkit::WriteFile(sys.prog + "/KVXMSG.SER", "FFFFFFF0\r\n");
    ASSERT_EQ(Write(sys, With(kToBoss, {"--subject", "x"})).exitCode, 0);
    EXPECT_EQ(MsgIdSerial(sys.Message(12)), "FFFFFFF1");
    // A damaged one is no serial: the clock gives the next.
    testkit::WriteFile(sys.prog + "/KVXMSG.SER", "garbage!");
    ASSERT_EQ(Write(sys, With(kToBoss, {"--subject", "x"})).exitCode, 0);
    // FFFFFFF2 would mean that the old count went on. The damaged text is eight characters long
    // like a real serial, so its length alone does not give it away.
    EXPECT_NE(MsgIdSerial(sys.Message(13)), "FFFFFFF2");
    EXPECT_FALSE(testkit::Exists(sys.prog + "/KVXMSG.SER.$$$"));
}

// The lock kept by another program for longer than an update takes: no message, exit
// code 5.
TEST(KvxmsgWrite, SerialLockKeptElsewhereRefusesTheWrite) {
    MsgSystem sys;
    // The file is made first so that the other process has something to lock.
    testkit::WriteFile(sys.prog + "/KVXMSG.LCK", "");
    auto hold = sys.Hold(sys.prog + "/KVXMSG.LCK", "--exclusive");
    // If the holder had already ended, the lock would be free and the refusal below would not be
    // tested.
    ASSERT_TRUE(hold->Running()) << hold->Err();
    auto r = Write(sys, With(kToBoss, {"--subject", "x"}));
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "the MSGID serial cannot be kept in " + sys.prog +
                                    "/KVXMSG.SER: no permission"))
        << r.err;
    EXPECT_EQ(sys.MessageCount(), 0u);
    // Closing its input lets the holder end. Waiting for that makes sure the lock is free before
    // the next write, which must then succeed although the lock file is still there.
    hold->CloseInput();
    ASSERT_EQ(hold->Wait(10000), 0);
    EXPECT_EQ(Write(sys, With(kToBoss, {"--subject", "x"})).exitCode, 0);

    // A read-only lock: no permission.
    std::filesystem::permissions(sys.prog + "/KVXMSG.LCK", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read);
    r = Write(sys, With(kToBoss, {"--subject", "x"}));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    // The one message is from the write that succeeded after the lock was released.
    EXPECT_EQ(sys.MessageCount(), 1u);
}

// UTF-8 in, code page 437 in the message; what code page 437 lacks becomes '?' with
// one warning, however many such characters there are.
TEST(KvxmsgWrite, TextsInCodePage437) {
    MsgSystem sys;
    auto r = Write(sys,
                   {"--to", "J\xC3\xBCrgen", "--dest", "2:240/1", "--subject",
                    "Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x98\x83"},
                   "\xC2\xBD Liter \xE2\x82\xAC\n\xE2\x98\x83 \xF0\x9F\x98\x80\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Four characters are lost, one in the subject and three in the body, yet the whole error
    // output is this single line.
    EXPECT_EQ(r.err, "kvxmsg: warning: characters that code page 437 lacks were written as '?'\n");
    std::string m = sys.Message(1);
    EXPECT_EQ(FieldText(m, 36, 36), "J\x81rgen");
    // 81 and E1 are the code page 437 bytes for the u umlaut and the sharp s. The literal is split
    // because the e after it would be read as part of the escape.
    EXPECT_EQ(FieldText(m, 72, 72), "Gr\x81\xE1"
                                    "e ?");
    // The four-byte emoji becomes one '?', not four. The CRLF in front belongs to the last control
    // line, so the body starts right behind it.
    EXPECT_TRUE(Contains(m, "\r\n\xAB Liter ?\r\n? ?\r\n")) << m.substr(190);
    // A question mark that was in the input is no replacement and brings no warning.
    r = Write(sys, With(kToBoss, {"--subject", "plain"}), "only ASCII?\n");
    EXPECT_EQ(r.err, "");
}

// A write that fails half way (here: the file size limit, as a full disk) leaves no
// cut message for the toss to send.
TEST(KvxmsgWrite, FailedWriteLeavesNoCutMessage) {
    MsgSystem sys;
    sys.Configure();
    // The shell ignores XFSZ, and exec passes that on, so a write beyond the limit returns an
    // error instead of killing the program. The "sh" after the script is its $0; "$@" starts with
    // the program.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "trap '' XFSZ; ulimit -f 4; exec \"$@\"",
                                     "sh",
                                     KVX_BIN_KVXMSG,
                                     "write",
                                     "--to",
                                     "B",
                                     "--dest",
                                     "2:240/1",
                                     "--orig",
                                     "2:240/5",
                                     "--subject",
                                     "big"};
    testkit::RunOptions o = sys.Options();
    // Far more than a limit of 4 blocks lets through, which is 2048 bytes with blocks of 512.
    o.input = std::string(20000, 'x') + "\n";
    auto r = testkit::Run(argv, o);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.err, "no message could be written in " + sys.netmail)) << r.err;
    EXPECT_EQ(sys.MessageCount(), 0u);
}

// Help that was asked for goes to standard output with exit code 0; the usage shown for a missing
// command is an error with exit code 1.
TEST(Kvxmsg, HelpAndVersion) {
    MsgSystem sys;
    for (const char* word : {"--help", "-h"}) {
        auto r = sys.Msg({word});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(Contains(r.out, "Usage: kvxmsg write")) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // --help is answered before the missing --to and --dest are complained about.
    auto r = sys.Msg({"write", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.out, "--request FILE[!PASSWORD]"));
    r = sys.Msg({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // The raised 2 is UTF-8 here, while the PID line in a message has it as the code page 437 byte
    // FD.
    EXPECT_EQ(r.out, "kvxmsg (KVXUTiL 1.0g13\xC2\xB2)\n");
    // with no arguments the usage goes to standard error
    r = sys.Msg({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Usage: kvxmsg"));
}

// Without --orig the origin is the AKA that /NOTIFY would choose for the destination.
TEST(KvxmsgWrite, OriginIsTheAkaChosenForTheDestination) {
    struct Case {
        std::vector<std::string> akas;
        std::string dest, origin, intl;
    };
    // An AKA in the destination's net is taken first, then one in its zone, then the one there is.
    // In the last row 1:105/1 wins although it stands third, because the two before it are in zone
    // 2. INTL drops the destination's point, so 1:105/42.3 appears as 1:105/42.
    const Case cases[] = {
        {{"1:100/1", "2:241/1", "2:240/9"}, "2:240/5", "2:240/9.0", "2:240/5 2:240/9"},
        {{"1:100/1", "2:241/1"}, "2:240/5", "2:241/1.0", "2:240/5 2:241/1"},
        {{"1:100/1"}, "2:240/5", "1:100/1.0", "2:240/5 1:100/1"},
        {{"2:240/5", "2:240/5.1", "1:105/1"}, "1:105/42.3", "1:105/1.0", "1:105/42 1:105/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest + " from " + c.origin);
        // A new system for each row: its AKAs must be set before Write, which puts them into the
        // configuration, and its message is number 1.
        MsgSystem sys;
        sys.akas = c.akas;
        auto r = Write(sys, {"--to", "B", "--dest", c.dest, "--subject", "x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string m = sys.Message(1);
        EXPECT_TRUE(Contains(m, "\x01MSGID: " + c.origin + " ")) << m.substr(190);
        EXPECT_TRUE(Contains(m, "\x01INTL " + c.intl + "\r\n")) << m.substr(190);
    }
    MsgSystem none;
    none.akas = {};
    auto r = Write(none, {"--to", "B", "--dest", "2:240/1", "--subject", "x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "has no AKA to send from; give --orig")) << r.err;
    // An explicit --orig needs no AKA. The refused write before it used up no number, so this is
    // message 1.
    r = Write(none, {"--to", "B", "--dest", "2:240/1", "--orig", "2:240/5.3", "--subject", "x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(none.Message(1), "\x01MSGID: 2:240/5.3 "));
    // The origin's point 3 is in the MSGID address and also has a line of its own, because INTL
    // carries no points.
    EXPECT_TRUE(Contains(none.Message(1), "\x01"
                                          "FMPT 3\r\n"));
}
