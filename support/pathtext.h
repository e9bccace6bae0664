// Path texts as the configurations write them, DOS form ("C:\OUT", anything with
// a backslash) or POSIX form ("/srv/fido/out"): joined and split so that a
// directory keeps its form, and a system's own names made in lower case.
#pragma once

#include <string>

bool IsPathSeparator(char c); // '\' or '/'
bool EndsWithSeparator(const std::string& dir);
// The directory with one separator at its end: its own when it has one, else '\'
// for a DOS-form text and '/' for a POSIX one. An empty text gives "\\", the root
// of the current drive, as a DOS name joined on with a backslash always did.
std::string WithTrailingSeparator(const std::string& dir);
// Without the one separator at its end, if there is one.
std::string WithoutTrailingSeparator(const std::string& dir);

// A name in a directory, spelled as given (a name the user wrote, or one found on
// disk): a POSIX directory stays a POSIX path, a DOS one a DOS path.
std::string JoinPath(const std::string& dir, const std::string& name);
// A DOS name the system composes for the mailer (an outbound file or directory, a
// busy flag, a semaphore) in a directory: made in lower case on disk in either
// form. A DOS-form text keeps the name's spelling for the log, as the platform
// lower-cases what it creates there; under a POSIX directory the name is lowered.
std::string JoinDosName(const std::string& dir, const std::string& name);

// The directory part (with its separator or drive colon, "" for a bare name) and
// the name of a path text.
struct PathParts {
    std::string dir;
    std::string name;
};
PathParts SplitPath(const std::string& path);

// A file or directory of that name exists.
bool PathExists(const std::string& path);
