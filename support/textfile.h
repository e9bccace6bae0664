// Shared text files: opened deny none, read line by line with DOS line ends,
// written as byte streams. The open routines report through their result code
// (0 = success); the caller decides what a failure means.
#pragma once

#include "platform/files.h"

#include <string>

struct TextFile {
    plat::File file;
    std::string buf;   // read-ahead
    size_t bufPos = 0; // next unread byte of buf
    bool atEnd = false;
    std::string out; // write buffer, flushed on close or when it grows
};

int OpenFileRead(TextFile& f, const std::string& path);
int CreateFileShared(TextFile& f, const std::string& path);
int OpenFileAppend(TextFile& f, const std::string& path);

// The next line, at most 255 characters, without its CR LF. Only CR LF ends a line;
// a longer line comes in parts of 255 characters.
std::string ReadTextLine(TextFile& f);
// True when nothing is left to read.
bool TextEof(TextFile& f);

// Writes run with I/O checking on: a failure ends the run through the error exit.
void WriteTextString(TextFile& f, const std::string& text);
void WriteTextLine(TextFile& f, const std::string& text);
// Flushes and closes; a failure to write ends the run through the error exit.
void CloseTextFile(TextFile& f);
