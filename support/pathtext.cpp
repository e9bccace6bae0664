/*
 * Joins, splits and tests path texts; both joins go through WithTrailingSeparator, so one place
 * decides which separator a directory gets.
 */
#include "support/pathtext.h"

#include "platform/files.h"
#include "support/text.h"

#include <cstdint>

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

bool EndsWithSeparator(const std::string& dir) {
    return !dir.empty() && IsPathSeparator(dir.back());
}

std::string WithTrailingSeparator(const std::string& dir) {
    if (EndsWithSeparator(dir)) return dir;
    return dir + (dir.empty() || plat::IsDosForm(dir) ? '\\' : '/');
}

std::string WithoutTrailingSeparator(const std::string& dir) {
    return EndsWithSeparator(dir) ? dir.substr(0, dir.size() - 1) : dir;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return WithTrailingSeparator(dir) + name;
}

std::string JoinDosName(const std::string& dir, const std::string& name) {
    std::string joined = JoinPath(dir, name);
    // The form is judged after joining, when an empty directory has already become a backslash.
    return plat::IsDosForm(joined) ? joined : JoinPath(dir, LowerCase(name));
}

PathParts SplitPath(const std::string& path) {
    // A drive colon ends the directory part too: "C:OUT.PKT" gives "C:" and "OUT.PKT".
    size_t cut = path.find_last_of("\\/:");
    if (cut == std::string::npos) return {"", path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

bool PathExists(const std::string& path) {
    int64_t size = 0;
    return plat::QueryPathSize(path, size) == plat::kOk;
}
