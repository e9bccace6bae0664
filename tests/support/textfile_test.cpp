/*
 * Runs the text file functions against real files in a scratch directory and compares lines,
 * positions and bytes on disk. Reading is covered in two forms: ReadTextLine, which hands out at
 * most 255 characters a call, and ReadWholeLine, which gives a physical line up to a chosen
 * maximum. Writing is checked after CloseTextFile, since text may stay buffered until then. Other
 * tests cover sharing between handles and processes, marking a line through the underlying file
 * while the reader is buffered, and the exception a failed write raises.
 */
#include "support/textfile.h"

#include "platform/runtime.h"
#include "testkit/testkit.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so each starts with an empty directory of
// its own and the file names can repeat between tests.
struct TextFileTest : ::testing::Test {
    testkit::ScratchDir dir;

    // Every line ReadTextLine gives until the end-of-file test is true.
    std::vector<std::string> LinesOf(const std::string& bytes) {
        testkit::WriteFile(dir / "in.txt", bytes);
        TextFile f;
        // An EXPECT, since the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(OpenFileRead(f, dir / "in.txt"), 0);
        std::vector<std::string> out;
        while (!TextEof(f)) out.push_back(ReadTextLine(f));
        CloseTextFile(f);
        return out;
    }
};

TEST_F(TextFileTest, LinesEndAtCrLfOrLf) {
    // The lengths lie around the 255 limit. 300 splits into 255 and 45. 255 fills a part before
    // its line end is seen, so the line end then yields an empty part. With 254 the CR is the
    // 255th byte and the LF the 256th, and the pair must still be taken as one line end.
    const std::string s254(254, 's'), s255(255, 'f'), s300(300, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"an empty line is a real line", "A\r\n\r\nB\r\n", {"A", "", "B"}},
        {"LF alone, as a Linux editor saves", "A\n\nB\n", {"A", "", "B"}},
        {"CR LF and LF mixed in one file", "A\r\nB\nC\r\n", {"A", "B", "C"}},
        {"last line without CR LF", "A\r\nlast", {"A", "last"}},
        {"last line without LF", "A\nlast", {"A", "last"}},
        {"empty file", "", {}},
        {"a lone CR stays in the text", "a\rb\r\nc\r", {"a\rb", "c\r"}},
        {"CR CR LF keeps the first CR", "a\r\r\nb", {"a\r", "b"}},
        {"LF CR starts the next line with the CR", "a\n\rb\n", {"a", "\rb"}},
        {"CR LF LF is a line and an empty one", "a\r\n\nb\r\n", {"a", "", "b"}},
        {"300 characters come as 255 and 45",
         s300 + "\r\nB\r\n",
         {s300.substr(0, 255), s300.substr(255), "B"}},
        {"300 characters and LF come as 255 and 45",
         s300 + "\nB\n",
         {s300.substr(0, 255), s300.substr(255), "B"}},
        {"a line of exactly 255 is followed by an empty part", s255 + "\r\nB", {s255, "", "B"}},
        {"so is one of 255 ended by LF", s255 + "\nB", {s255, "", "B"}},
        {"a CR LF split by the 255 boundary still ends the line",
         s254 + "\r\nnext\r\n",
         {s254, "next"}},
        {"an LF as the 255th character ends the line", s254 + "\nnext", {s254, "next"}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinesOf(c.bytes), c.lines) << c.what;
}

TEST_F(TextFileTest, BufferedReadingGivesEveryLineAcrossBufferEdges) {
    // lines of every length from 0 to 300 over many read-ahead blocks, in both line ends
    for (const std::string eol : {"\r\n", "\n"}) {
        // Three rounds of 301 lengths make 903 lines and 135450 characters, so with CR LF the file
        // has 137256 bytes and line ends fall at many different offsets.
        std::string bytes;
        Lines expected;
        for (int round = 0; round < 3; ++round)
            for (size_t len = 0; len <= 300; ++len) {
                std::string line;
                // The alphabet starts at a letter that depends on the length (length 1 gives "b",
                // length 2 gives "cd"), so a byte lost or repeated at a buffer edge shows up in
                // the comparison.
                for (size_t i = 0; i < len; ++i) line += static_cast<char>('a' + (i + len) % 26);
                bytes += line + eol;
                // The same 255 rule as above, applied to the expected list. The longest line
                // leaves 45 characters, so two parts are enough.
                if (len < 255) {
                    expected.push_back(line);
                } else if (len == 255) {
                    expected.push_back(line);
                    expected.push_back("");
                } else {
                    expected.push_back(line.substr(0, 255));
                    expected.push_back(line.substr(255));
                }
            }
        EXPECT_EQ(LinesOf(bytes), expected) << "line end of " << eol.size() << " bytes";
    }
}

// Read system calls of this process so far, as the kernel counts them.
long ReadCalls() {
    // The file consists of "name: value" pairs, which is why a word and a number are read in turn.
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    // Reached when the file cannot be opened or has no such entry; the caller's ASSERT_GE then
    // stops the test instead of comparing meaningless counts.
    return -1;
}

TEST_F(TextFileTest, ReadingLineByLineCostsNoSystemCallPerLine) {
    std::string bytes;
    // The file comes to 468890 bytes, so staying under 100 calls means fetching more than 4 KB per
    // call on average.
    for (int i = 0; i < 20000; ++i) bytes += "C:\\FILES\\FILE" + std::to_string(i) + ".ZIP\r\n";
    testkit::WriteFile(dir / "big.flo", bytes);
    TextFile f;
    ASSERT_EQ(OpenFileRead(f, dir / "big.flo"), 0);
    // Counted after the open, so that only the reading loop is measured. The few reads ReadCalls
    // makes for itself may fall into the difference, and the limit leaves room for them.
    long before = ReadCalls();
    ASSERT_GE(before, 0);
    int lines = 0;
    while (!TextEof(f)) {
        ReadTextLine(f);
        ++lines;
    }
    long calls = ReadCalls() - before;
    EXPECT_EQ(lines, 20000);
    EXPECT_LT(calls, 100) << "read calls for 20000 lines";
}

TEST_F(TextFileTest, OpenResults) {
    TextFile f;
    // A missing file and a missing directory must give different codes, even though neither path
    // exists.
    EXPECT_EQ(OpenFileRead(f, dir / "missing.cfg"), plat::kFileNotFound);
    EXPECT_EQ(OpenFileRead(f, dir / "nodir/korvex.cfg"), plat::kPathNotFound);
    testkit::WriteFile(dir / "held.cfg", "x");
    plat::File holder;
    ASSERT_EQ(plat::Open(holder, dir / "held.cfg", plat::Access::ReadWrite, plat::Share::Exclusive),
              0);
    EXPECT_EQ(OpenFileRead(f, dir / "held.cfg"), plat::kAccessDenied);
    EXPECT_EQ(OpenFileAppend(f, dir / "held.cfg"), plat::kAccessDenied);
    EXPECT_EQ(plat::Close(holder), plat::kOk);
    // The refused append must not have changed or emptied the held file.
    EXPECT_EQ(testkit::ReadFile(dir / "held.cfg"), "x");
    // the mailer holding it deny none does not keep us out
    ASSERT_EQ(plat::Open(holder, dir / "held.cfg", plat::Access::ReadWrite, plat::Share::DenyNone),
              0);
    EXPECT_EQ(OpenFileRead(f, dir / "held.cfg"), 0);
    EXPECT_EQ(ReadTextLine(f), "x");
}

TEST_F(TextFileTest, CreateEmptiesAndAppendCreatesOrExtends) {
    testkit::WriteFile(dir / "old.asc", "old contents\r\n");
    TextFile f;
    // The old text is longer than the new line, so leftovers would show if creating did not
    // truncate.
    ASSERT_EQ(CreateFileShared(f, dir / "old.asc"), 0);
    WriteTextLine(f, "new");
    CloseTextFile(f);
    EXPECT_EQ(testkit::ReadFile(dir / "old.asc"), "new\r\n");

    ASSERT_EQ(OpenFileAppend(f, dir / "kvxutil.log"), 0);
    WriteTextLine(f, "first");
    CloseTextFile(f);
    EXPECT_EQ(testkit::ReadFile(dir / "kvxutil.log"), "first\r\n");
    ASSERT_EQ(OpenFileAppend(f, dir / "kvxutil.log"), 0);
    WriteTextString(f, "second");
    // An empty string must add nothing, and WriteTextString adds no line end, so three calls form
    // one line.
    WriteTextString(f, "");
    WriteTextLine(f, " line");
    CloseTextFile(f);
    EXPECT_EQ(testkit::ReadFile(dir / "kvxutil.log"), "first\r\nsecond line\r\n");
}

// Both handles are opened while the file is empty. If b wrote at the end it saw on opening, offset
// 0, it would overwrite the 8 bytes of "node 1" and its CR LF; the end has to be found again when
// the text goes out.
TEST_F(TextFileTest, AppendWritesBehindWhatAnotherNodeAppendedMeanwhile) {
    TextFile a, b;
    ASSERT_EQ(OpenFileAppend(a, dir / "kvxutil.log"), 0);
    ASSERT_EQ(OpenFileAppend(b, dir / "kvxutil.log"), 0);
    WriteTextLine(a, "node 1");
    CloseTextFile(a);
    WriteTextLine(b, "node 2");
    CloseTextFile(b);
    EXPECT_EQ(testkit::ReadFile(dir / "kvxutil.log"), "node 1\r\nnode 2\r\n");
}

TEST_F(TextFileTest, NodesAppendingAtOnceLoseNoLine) {
    const int kNodes = 6, kLines = 150;
    std::vector<pid_t> nodes;
    for (int n = 0; n < kNodes; ++n) {
        pid_t pid = fork();
        // The child leaves through _exit on both paths. A normal return would run the rest of the
        // test and the fixture's destructor in the child, deleting the scratch directory under the
        // other nodes.
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) {
                TextFile f;
                if (OpenFileAppend(f, dir / "kvxutil.log") != 0) _exit(1);
                WriteTextLine(f, "node " + std::to_string(n) + " line " + std::to_string(i));
                CloseTextFile(f);
            }
            _exit(0);
        }
        nodes.push_back(pid);
    }
    for (pid_t pid : nodes) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // LinesOf takes bytes, not a path, and reads them back from in.txt, so the log itself is left
    // alone.
    Lines lines = LinesOf(testkit::ReadFile(dir / "kvxutil.log"));
    // 6 nodes with 150 lines make 900. An overwritten line lowers the count, and the prefix check
    // below catches a line whose beginning was lost.
    EXPECT_EQ(lines.size(), static_cast<size_t>(kNodes * kLines));
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("node ", 0), 0u) << l;
}

// The 5000 lines add up to 53890 bytes, compared as a whole so that a gap, a repeat or a wrong
// order between buffered writes is noticed.
TEST_F(TextFileTest, LargeWritesArriveWhole) {
    TextFile f;
    ASSERT_EQ(CreateFileShared(f, dir / "big.txt"), 0);
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        std::string line = "line " + std::to_string(i);
        WriteTextLine(f, line);
        expected += line + "\r\n";
    }
    CloseTextFile(f);
    EXPECT_EQ(testkit::ReadFile(dir / "big.txt"), expected);
}

TEST_F(TextFileTest, LinesMarkedInPlaceWhileReading) {
    // the position kept for a line is where it starts, whichever line end the file has
    struct Case {
        std::string bytes, marked;
    };
    const Case cases[] = {
        {"^C:\\A.ZIP\r\nC:\\B.ZIP\r\n", "~C:\\A.ZIP\r\n~:\\B.ZIP\r\n"},
        {"^C:\\A.ZIP\nC:\\B.ZIP\n", "~C:\\A.ZIP\n~:\\B.ZIP\n"},
    };
    for (const Case& c : cases) {
        testkit::WriteFile(dir / "a.flo", c.bytes);
        TextFile f;
        ASSERT_EQ(OpenFileReadWrite(f, dir / "a.flo"), 0);
        Lines seen;
        while (!TextEof(f)) {
            // Taken before the read, and it must be the logical position, not how far the
            // read-ahead has got. The first line has 9 characters, so the second starts at 11 with
            // CR LF and at 10 with LF.
            int64_t start = TextPosition(f);
            seen.push_back(ReadTextLine(f));
            // Seek and Write go to the underlying file and move its position behind the reader's
            // back. The next ReadTextLine must still go on after the line just read. The mark
            // replaces one byte, so "C:\\B.ZIP" becomes "~:\\B.ZIP" and later offsets stay valid.
            ASSERT_EQ(plat::Seek(f.file, start), 0);
            ASSERT_EQ(plat::Write(f.file, "~", 1), 0);
        }
        CloseTextFile(f);
        EXPECT_EQ(seen, (Lines{"^C:\\A.ZIP", "C:\\B.ZIP"}));
        EXPECT_EQ(testkit::ReadFile(dir / "a.flo"), c.marked);
    }
}

TEST_F(TextFileTest, AFailedWriteEndsTheRunThroughTheErrorExit) {
    TextFile f;
    // On Linux this device accepts the open and fails writes with "no space left", which gives a
    // write error without filling a disk.
    ASSERT_EQ(CreateFileShared(f, "/dev/full"), 0);
    // Outside the try block on purpose: the short line must stay in the buffer, and the error must
    // come from the close.
    WriteTextLine(f, "lost");
    try {
        CloseTextFile(f);
        FAIL() << "no error exit";
    } catch (const plat::RuntimeError& e) {
        EXPECT_EQ(e.code, plat::kWriteError);
    }
    TextFile closed;
    EXPECT_THROW(WriteTextLine(closed, "x"), plat::RuntimeError);
}

} // namespace

// A physical line is one line however long, ended by CR LF, LF alone or the end of
// the file, and its start is where it really begins; past max it is cut.
TEST_F(TextFileTest, WholeLinesAndWhereTheyStart) {
    // The start values follow from these sizes: 300 characters and CR LF put the next line at 302,
    // 70000 and one LF put it at 70001.
    const std::string s300(300, 'x'), s70000(70000, 'y');
    struct Case {
        const char* what;
        std::string bytes;
        // The limit cuts the returned text, not the reading: with 10, the rest of the 300
        // characters is skipped and "Z" still starts at 302.
        size_t max;
        Lines lines;
        std::vector<int64_t> starts;
    } cases[] = {
        {"CR LF and LF alone", "A\r\nB\nC", 4096, {"A", "B", "C"}, {0, 3, 5}},
        {"a long line and after it", s300 + "\r\nZ\r\n", 4096, {s300, "Z"}, {0, 302}},
        {"longer than the read-ahead", s70000 + "\nQ", 100000, {s70000, "Q"}, {0, 70001}},
        {"cut past max", s300 + "\r\nZ", 10, {s300.substr(0, 10), "Z"}, {0, 302}},
        {"a CR inside stays", "A\rB\r\n\r\n", 4096, {"A\rB", ""}, {0, 5}},
        {"a lone CR at the end", "A\r", 4096, {"A\r"}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::WriteFile(dir / "in.txt", c.bytes);
        TextFile f;
        ASSERT_EQ(OpenFileRead(f, dir / "in.txt"), 0);
        Lines lines;
        std::vector<int64_t> starts;
        std::string line;
        int64_t start = -1;
        // The call returns false once no line is left, so no separate end-of-file test is needed
        // here.
        while (ReadWholeLine(f, line, start, c.max)) {
            lines.push_back(line);
            starts.push_back(start);
        }
        CloseTextFile(f);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(starts, c.starts);
    }
}
