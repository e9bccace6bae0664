// What a file is beyond its DOS view: the file a symlink leads to, its owner and
// permission bits, and its modification time to the nanosecond. For files that are
// rebuilt beside themselves and put in place, and for up-to-date tests finer than
// the two-second DOS file time.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <string>

namespace plat {

// The file that path names once symlinks are followed, as a path text; path itself
// when it is no symlink. A file written beside the target and put in its place
// then replaces the file the link leads to, and the link stays.
[[nodiscard]] int LinkTarget(const std::string& path, std::string& target);
// Gives to the permission bits and, as far as this user may, the owner and group of
// from, so that a rebuilt file replaces the old one without a change of either.
[[nodiscard]] int CopyModeAndOwner(const std::string& from, const std::string& to);
// The modification time in nanoseconds since 1970.
[[nodiscard]] int ModifiedTime(File& f, int64_t& nanoseconds);
[[nodiscard]] int ModifiedTime(const std::string& path, int64_t& nanoseconds);
// Which file the name f was opened by names now (links followed; compare IdentityOf),
// for a caller that holds a file open for long and must not write into one that
// another program has replaced by a new file of that name: 2 when there is none.
[[nodiscard]] int IdentityOfName(const File& f, FileIdentity& id);

} // namespace plat
