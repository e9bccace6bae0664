// What the package tests share: the .deb that tools/package builds from this build,
// names found as the programs find them, and the jobs of examples/crontab.
#pragma once

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

namespace packagekit {

namespace fs = std::filesystem;

inline const std::string kSource = KVX_SOURCE_DIR;
// The build directory holds the programs in bin/.
inline const std::string kBuild = fs::path(KVX_BIN_KVXUTIL).parent_path().parent_path().string();

inline std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The file of that name in dir, found without regard to case as the programs
// find it (they create DOS-form names in lower case); empty when there is none.
inline std::string Caseless(const std::string& dir, const std::string& name) {
    for (const auto& e : fs::directory_iterator(dir))
        if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) return e.path().string();
    return "";
}

// tools/package on this build; the path of the .deb, empty when it failed.
inline std::string BuildPackage(const std::string& outDir) {
    testkit::RunOptions o;
    o.timeoutSeconds = 120;
    auto r = testkit::Run({kSource + "/tools/package", "--no-build", kBuild, outDir}, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string deb = r.out.substr(0, r.out.find('\n'));
    return r.exitCode == 0 && testkit::Exists(deb) ? deb : std::string();
}

// examples/crontab: its variables and the commands of its jobs (after the five time
// fields and the user), each text passed through moved.
struct Crontab {
    std::map<std::string, std::string> env;
    std::vector<std::string> jobs;
    std::vector<std::string> users;
};

inline Crontab ReadCrontab(const std::function<std::string(std::string)>& moved) {
    Crontab tab;
    for (const std::string& line : LinesOf(testkit::ReadFile(kSource + "/examples/crontab"))) {
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals != std::string::npos && line.find(' ') > equals) {
            tab.env[line.substr(0, equals)] = moved(line.substr(equals + 1));
            continue;
        }
        size_t at = 0, userAt = 0;
        for (int field = 0; field < 6; ++field) {
            at = line.find_first_not_of(' ', at);
            if (field == 5) userAt = at;
            at = line.find(' ', at);
        }
        tab.users.push_back(line.substr(userAt, at - userAt));
        tab.jobs.push_back(moved(line.substr(line.find_first_not_of(' ', at))));
    }
    return tab;
}

} // namespace packagekit
