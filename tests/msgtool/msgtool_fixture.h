// A small point system (2:240/5, POSIX paths) for running kvxmsg end to end beside
// kvxutil: the toss system of the netmail tests with the mailer's SYSOP line.
#pragma once

#include "netmail/netmail_fixture.h"
#include "netmail/toss_system.h"
#include "testkit/testkit.h"

#include <map>
#include <string>
#include <vector>

namespace msgfix {

using netmailfix::WordAt;

struct MsgSystem : tossfix::System {
    MsgSystem() {
        akas = {"2:240/5"};
        extraConfig = {"SYSOP Joe Sysop"};
    }

    // kvxmsg in the working directory, or in cwd.
    testkit::RunResult Msg(const std::vector<std::string>& args, const std::string& input = "",
                           const std::map<std::string, std::string>& env = {},
                           const std::string& cwd = "") const {
        Configure();
        std::vector<std::string> argv = {KVX_BIN_KVXMSG};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::RunOptions o = Options(env);
        o.input = input;
        if (!cwd.empty()) o.cwd = cwd;
        return testkit::Run(argv, o);
    }

    std::string MessagePath(int n) const { return netmail + "/" + std::to_string(n) + ".MSG"; }
    std::string Message(int n) const { return testkit::ReadFile(MessagePath(n)); }
    size_t MessageCount() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(netmail))
            n += e.path().extension() == ".MSG";
        return n;
    }
};

// A header text field up to its first NUL.
inline std::string FieldText(const std::string& msg, size_t offset, size_t size) {
    std::string f = msg.substr(offset, size);
    return f.substr(0, f.find('\0'));
}

// The lines of a program's standard output (LF ends a line).
inline std::vector<std::string> OutputLines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t from = 0, end; from < out.size(); from = end + 1) {
        end = out.find('\n', from);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(from, end - from));
    }
    return lines;
}

inline bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The serial of a message's MSGID line.
inline std::string MsgIdSerial(const std::string& msg) {
    size_t at = msg.find("\x01MSGID: ");
    if (at == std::string::npos) return "";
    size_t blank = msg.find(' ', at + 8);
    return msg.substr(blank + 1, msg.find('\r', blank) - blank - 1);
}

} // namespace msgfix
