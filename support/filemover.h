// The shared file mover: netmail moved between folders, packets and attached
// files gathered for a disk poll. A copy is written beside its target without a
// name and appears under it only whole and on the disk: a run killed or a disk
// filled half-way leaves no cut file under the target's name.
#pragma once

#include <cstddef>
#include <string>

// The largest copy buffer; less is taken when memory is short.
constexpr size_t kMoverBufferSize = 65534;

// Copies source to target, replacing an existing target in one step, and gives the
// copy the source's date and time. A target that is no plain file (a link, a
// device) is refused (5). Result: a DOS result code, 0 on success.
int CopyFile(const std::string& source, const std::string& target);
// The same into a name that must be free: no file that is there, or comes
// meanwhile, is ever replaced (5 when it is taken).
int CopyFileToNewName(const std::string& source, const std::string& target);
// Move mode: renames the file when it can (same drive, free target name); only
// when that fails, copies it as CopyFile does and then erases the source. A copy
// that fails leaves the source in place.
int MoveFile(const std::string& source, const std::string& target);
// Move mode into a name that must be free: a rename that never replaces, else a
// copy into the new name and the source erased; 5 when the name is taken.
int MoveFileToNewName(const std::string& source, const std::string& target);
// copy is a whole copy of source as the mover makes one: the same size, the same
// bytes and the same modification time (to the two seconds of a DOS file time).
bool IsWholeCopy(const std::string& source, const std::string& copy);
