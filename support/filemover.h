// The shared file mover: netmail moved between folders, packets and attached
// files gathered for a disk poll.
#pragma once

#include <cstddef>
#include <string>

// The largest copy buffer; less is taken when memory is short.
constexpr size_t kMoverBufferSize = 65534;

// Copies source to target, replacing an existing target, and gives the copy the
// source's date and time, and waits until the copy is on the disk. A copy that
// fails half-way (a full disk) leaves no partial target behind. Result: a DOS result code, 0 on
// success.
int CopyFile(const std::string& source, const std::string& target);
// The same into a name that must be free: the name is made first, in one step, so
// no file that is there, or comes meanwhile, is ever replaced (5 when it is taken).
int CopyFileToNewName(const std::string& source, const std::string& target);
// Move mode: renames the file when it can (same drive, free target name); only
// when that fails, copies it as CopyFile does and then erases the source. A copy
// that fails leaves the source in place.
int MoveFile(const std::string& source, const std::string& target);
// Move mode into a name that must be free: a rename that never replaces, else a
// copy into the new name and the source erased; 5 when the name is taken.
int MoveFileToNewName(const std::string& source, const std::string& target);
