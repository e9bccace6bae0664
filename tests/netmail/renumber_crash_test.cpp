// /RENUM and /MOVESNT killed with SIGKILL at reproducible moments (when a drawn
// message has its new name, drawn from a fixed start; every other round just as the
// message LASTREAD names gets its new one), each time followed by a normal run:
// no message is lost or doubled, the order stays, and LASTREAD names the message it
// named before.
#include "netmail/renumber_system.h"

#include <gtest/gtest.h>

#include <random>

using namespace renumfix;

namespace {

constexpr int kRounds = 20;
constexpr int kMessages = 300;
constexpr unsigned kFirstDraw = 20260314;

struct Mail {
    std::string subject;
    bool marked = false; // sent, for /MOVESNT
};

// kMessages messages from 2.MSG up with gaps, so that every one is renamed; about a
// third of them marked sent when some are to move. LASTREAD names one that stays.
std::vector<Mail> PutFolder(Folder& f, std::mt19937& rng, bool someSent, size_t& pointed) {
    std::uniform_int_distribution<int> gap(1, 3);
    std::uniform_int_distribution<int> third(0, 2);
    std::vector<Mail> mail;
    std::vector<int> numbers;
    int number = 0;
    for (int i = 0; i < kMessages; ++i) {
        number += gap(rng) + (i == 0);
        Mail m{"message " + std::to_string(i), someSent && third(rng) == 0};
        f.Message(std::to_string(number) + ".MSG", m.subject, m.marked ? kSent : kLocal);
        mail.push_back(m);
        numbers.push_back(number);
    }
    std::uniform_int_distribution<size_t> any(0, mail.size() - 1);
    do pointed = any(rng);
    while (mail[pointed].marked);
    testkit::WriteFile(f.netmail + "/LASTREAD", Word(static_cast<uint16_t>(numbers[pointed])));
    return mail;
}

// The file whose appearance is the drawn moment: the n-th message moved (1.MSG and
// up in the empty sent folder), then the n-th renamed (lower case n.msg).
std::string Witness(const Folder& f, size_t n, size_t moved) {
    return n <= moved ? f.sentDir + "/" + std::to_string(n) + ".MSG"
                      : f.netmail + "/" + std::to_string(n - moved) + ".msg";
}

void KillAndRerun(const std::string& option) {
    std::mt19937 rng(kFirstDraw + (option == "/MOVESNT"));
    int killed = 0;
    for (int round = 0; round < kRounds; ++round) {
        Folder f;
        bool moving = option == "/MOVESNT";
        if (moving) {
            f.sentDir = f.root + "/sent";
            testkit::MakeDirs(f.sentDir);
        }
        size_t pointed = 0;
        std::vector<Mail> mail = PutFolder(f, rng, moving, pointed);
        std::vector<std::string> stays, moves;
        size_t pointedPlace = 0;
        for (size_t i = 0; i < mail.size(); ++i) {
            (mail[i].marked ? moves : stays).push_back(mail[i].subject);
            if (i == pointed) pointedPlace = stays.size();
        }
        std::uniform_int_distribution<size_t> moment(1, mail.size());
        size_t at = round % 2 ? moves.size() + pointedPlace : moment(rng);
        SCOPED_TRACE(option + " round " + std::to_string(round) + ", killed at " +
                     std::to_string(at) + " of " + std::to_string(mail.size()) +
                     ", LASTREAD's message at place " + std::to_string(pointedPlace));
        std::string witness = Witness(f, at, moves.size());

        auto run = f.Start({option});
        while (run->Running() && !testkit::Exists(witness)) {}
        if (run->Running()) {
            kill(run->pid, SIGKILL);
            ++killed;
        }
        run->Wait(10000);

        auto r = f.Run({option});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> names;
        for (size_t place = 1; place <= stays.size(); ++place) {
            names.push_back(std::to_string(place) + ".msg");
            EXPECT_EQ(f.SubjectOf(f.netmail + "/" + names.back()), stays[place - 1]);
        }
        names.push_back("LASTREAD");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(f.Names(f.netmail), names);
        EXPECT_EQ(f.LastReadSubject(), mail[pointed].subject);
        EXPECT_EQ(f.LastRead(), static_cast<int>(pointedPlace));
        if (moving) {
            EXPECT_EQ(f.Names(f.sentDir).size(), moves.size());
            for (size_t n = 1; n <= moves.size(); ++n)
                EXPECT_EQ(f.SubjectOf(f.sentDir + "/" + std::to_string(n) + ".MSG"), moves[n - 1]);
        }
        EXPECT_FALSE(f.Logged("Other node is tossing, aborting renumbering."));
        if (::testing::Test::HasFailure()) return;
    }
    // The moments fall inside the runs, not after them.
    EXPECT_GE(killed, kRounds / 2);
}

} // namespace

TEST(RenumberCrash, KilledRenumberLosesNothingAndLastReadFollows) {
    KillAndRerun("/RENUM");
}

TEST(RenumberCrash, KilledMoveLosesNothingAndLastReadFollows) {
    KillAndRerun("/MOVESNT");
}
