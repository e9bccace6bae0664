// Shared text files: opened deny none, read line by line (CR LF or LF), written
// as byte streams with DOS line ends. The open routines report through their result code
// (0 = success); the caller decides what a failure means.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <string>

struct TextFile {
    plat::File file;
    std::string buf;        // read-ahead
    size_t bufPos = 0;      // next unread byte of buf
    int64_t readPos = 0;    // file position just behind buf
    bool atEnd = false;     // nothing more to read behind buf
    int64_t readLimit = -1; // reading ends here, as at the end of the file (-1: none)
    std::string out;        // write buffer, flushed on close or when it grows

    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    // Writes what is still buffered (without the error exit) and closes.
    ~TextFile();
};

int OpenFileRead(TextFile& f, const std::string& path);
int CreateFileShared(TextFile& f, const std::string& path);
int OpenFileAppend(TextFile& f, const std::string& path);
// Opens an existing file for reading and writing (deny none), for callers that mark
// lines in place (a flow file's "~"): read with ReadTextLine, write through f.file.
int OpenFileReadWrite(TextFile& f, const std::string& path);

// The next line, at most 255 characters, without its CR LF or LF. CR LF or LF alone
// ends a line, a lone CR stays in the text; a longer line comes in parts of 255
// characters; a CR LF split by that boundary still ends the line. Reading is
// buffered: no system call per line.
std::string ReadTextLine(TextFile& f);
// The next physical line however long, ended by CR LF, by LF alone or by the end of
// the file, without its line end; start receives where it begins in the file. Of a
// line longer than max characters the first max are kept, the rest is passed over.
// False at the end of the file.
bool ReadWholeLine(TextFile& f, std::string& line, int64_t& start, size_t max = 4096);
// True when nothing is left to read.
bool TextEof(TextFile& f);
// The file position of the next unread byte (where the next line starts).
int64_t TextPosition(const TextFile& f);

// Writes run with I/O checking on: a failure ends the run through the error exit.
void WriteTextString(TextFile& f, const std::string& text);
void WriteTextLine(TextFile& f, const std::string& text);
// Flushes and closes; a failure to write ends the run through the error exit.
void CloseTextFile(TextFile& f);

// Appends whole lines to the end of f as it is then, in one write, for a file others
// append to: a write the full disk cut short is taken back where nothing came behind
// it, so that no piece of a line stays in the file. at: where the lines start.
[[nodiscard]] int AppendWhole(plat::File& f, const std::string& lines, int64_t& at);
// The same for a file opened to append (OpenMode::Append) where nobody asks where the
// lines went: one write when the disk takes them all (the run's log, line by line).
[[nodiscard]] int AppendWhole(plat::File& f, const std::string& lines);
