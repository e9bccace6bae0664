// A netmail folder for /RENUM, /MOVERVD and /MOVESNT run end to end through kvxutil,
// with messages the tests tell apart by their subjects.
#pragma once

#include "netmail/toss_system.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

namespace renumfix {

using namespace tossfix;

constexpr uint16_t kReceived = 0x0004;

struct Folder : System {
    std::string rcvdDir, sentDir; // written into KVXUTIL.CMP when set

    std::string Message(const std::string& name, const std::string& subject,
                        uint16_t attribute = kLocal, const std::string& body = "") const {
        Netmail m;
        m.subject = subject;
        m.attribute = attribute;
        if (!body.empty()) m.body = body;
        std::string path = netmail + "/" + name;
        testkit::WriteFile(path, NetmailBytes(m));
        return path;
    }
    // The subject of a stored message, "" when it is missing.
    std::string SubjectOf(const std::string& path) const {
        std::string b = testkit::ReadFile(path);
        return b.size() < 190 ? "" : std::string(b.c_str() + 72);
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names(const std::string& folder) const { return NamesIn(folder); }
    void Configure() const {
        System::Configure();
        std::string cmp = testkit::ReadFile(prog + "/KVXUTIL.CMP");
        auto put = [&](size_t offset, const std::string& text) {
            cmp[offset] = static_cast<char>(text.size());
            cmp.replace(offset + 1, text.size(), text);
        };
        put(2313, rcvdDir);
        put(2382, sentDir);
        testkit::WriteFile(prog + "/KVXUTIL.CMP", cmp);
    }
    testkit::RunResult Run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) const {
        Configure();
        return testkit::Run(Argv(args), Options(env));
    }
    std::unique_ptr<testkit::Process> Start(const std::vector<std::string>& args) const {
        Configure();
        return std::make_unique<testkit::Process>(Argv(args), Options(), work + "/kvxutil");
    }
    // LASTREAD's number, -1 when it is missing or short.
    int LastRead() const {
        std::string b = testkit::ReadFile(netmail + "/LASTREAD");
        return b.size() < 2 ? -1 : netmailfix::WordAt(b, 0);
    }
    // The subject of the message LASTREAD names, "" when it names none.
    std::string LastReadSubject() const {
        int n = LastRead();
        return n < 0 ? "" : SubjectOf(Resolve(netmail, std::to_string(n) + ".MSG"));
    }
};

// The DOS attribute byte of a file, the way the platform keeps it.
inline void SetDosAttributes(const std::string& path, const std::string& value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}

} // namespace renumfix
