// Reading binkd's log: the local path of each "sent:" line, whatever the path holds,
// and the lines that name no file sent.
#include "bbs/mailerlog.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kStamp = "+ 04 Jan 17:21:49 [25469] ";

} // namespace

TEST(BinkdLog, SentPathOfALine) {
    const struct {
        std::string line;
        const char* path; // nullptr: no file sent
    } cases[] = {
        {kStamp + "sent: /srv/files/big.zip (300000, 300000.00 CPS, 2:240/1@fidonet)",
         "/srv/files/big.zip"},
        {kStamp + "sent: /srv/my files/a b.zip (12, 12.00 CPS, 2:240/1@fidonet)",
         "/srv/my files/a b.zip"},
        // " (" inside the path: the last one the size, CPS and address follow
        {kStamp + "sent: /srv/files/x (1, 2.00 CPS, y).zip (7, 7.00 CPS, 2:240/1@fidonet)",
         "/srv/files/x (1, 2.00 CPS, y).zip"},
        {kStamp + "sent: /srv/files/a (copy).zip (7, 7.00 CPS, 1:2/3.4@fidonet)",
         "/srv/files/a (copy).zip"},
        {kStamp + "sent: /srv/files/a.zip (0, 0 CPS, 2:240/1)", "/srv/files/a.zip"},
        {"  04 Jan 17:21:49 [7] sent: /a (1, 1.00 CPS, 2:1/1@fidonet)", "/a"},
        // a line without the size part, or with a part cut
        {kStamp + "sent: /srv/files/a.zip", nullptr},
        {kStamp + "sent: /srv/files/a.zip (300000)", nullptr},
        {kStamp + "sent: /srv/files/a.zip (300000, 12.00 CPS, 2:240/1@fidonet", nullptr},
        {kStamp + "sent: /srv/files/a.zip (300000, 12.00 CPS, )", nullptr},
        {kStamp + "sent: /srv/files/a.zip (x, 12.00 CPS, 2:240/1)", nullptr},
        {kStamp + "sent: /srv/files/a.zip (1, 12. CPS, 2:240/1)", nullptr},
        {kStamp + "sent: /srv/files/a.zip (1, 12.00 CPS, 2:240/1) ", nullptr},
        {kStamp + "sent:  (1, 1.00 CPS, 2:240/1)", nullptr}, // no path
        {kStamp + "sent: (1, 1.00 CPS, 2:240/1)", nullptr},
        // other lines naming files
        {kStamp + "sending /srv/files/a.zip as a.zip (300000)", nullptr},
        {kStamp + "rcvd: sent: x (20000, 20000.00 CPS, 2:240/1@fidonet)", nullptr},
        {kStamp + "sent: x -> /in/sent: x (1, 1.00 CPS, 2:240/1)", "x -> /in/sent: x"},
        {"+ 04 Jan 17:21:49 [x] sent: /a (1, 1.00 CPS, 2:1/1)", nullptr},
        {"+ 04 Jan 17:21:49 [] sent: /a (1, 1.00 CPS, 2:1/1)", nullptr},
        {"sent: /a (1, 1.00 CPS, 2:1/1)", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string path = "unchanged";
        bool sent = BinkdSentPath(c.line, path);
        ASSERT_EQ(sent, c.path != nullptr) << c.line;
        if (c.path) {
            EXPECT_EQ(path, c.path) << c.line;
        }
    }
}

// Over a log: LF line ends as binkd writes them, CR LF ones as a copy may have them,
// a last line without its end yet, and a long path.
TEST(BinkdLog, ScanOfALog) {
    testkit::ScratchDir dir;
    std::string longPath = "/srv/" + std::string(5000, 'p');
    std::string bytes = "\n" + kStamp + "call to 2:240/1@fidonet\n" + kStamp +
                        "sent: /srv/a b.zip (1, 1.00 CPS, 2:240/1@fidonet)\n" + kStamp +
                        "sent: /srv/c.zip (1, 1.00 CPS, 2:240/1@fidonet)\r\n" + kStamp +
                        "sent: " + longPath + " (1, 1.00 CPS, 2:240/1@fidonet)\n" + kStamp +
                        "done (to 2:240/1@fidonet, OK, S/R: 3/0 (3/0 bytes))\n" + kStamp +
                        "sent: /srv/d.zip (1, 1.00 CPS, 2:240/1@fidonet)";
    testkit::WriteFile(dir / "binkd.log", bytes);
    plat::File f;
    ASSERT_EQ(plat::Open(f, dir / "binkd.log", plat::Access::Read, plat::Share::DenyNone),
              plat::kOk);
    std::vector<std::string> got;
    SentLineHandlers on;
    on.sent = [&got](std::string path) { got.push_back(path); };
    ScanSentLines(f, 0, static_cast<int64_t>(bytes.size()), kBinkdSentLines, on);
    EXPECT_EQ(got,
              (std::vector<std::string>{"/srv/a b.zip", "/srv/c.zip", longPath, "/srv/d.zip"}));
}
