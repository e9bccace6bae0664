// A file rebuilt whole is written beside the old one and put in its place in one
// step; the file written beside it never outlives the run.
#pragma once

#include "platform/files.h"

#include <string>

// A file written beside the one it is to replace: removed on every way out (a
// runtime error, a signal that ends the run) unless it was put in place.
struct TempFile {
    std::string path;
    plat::File file;
    bool placed = false;
    int runSlot = -1;
    // Creates (or empties) the file at path.
    int Create(const std::string& at);
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
};

// The name of the file written beside path: its last character replaced by "!".
std::string BesideName(const std::string& path);
