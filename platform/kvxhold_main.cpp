// kvxhold: holds a file open in a given share mode until its standard input ends
// or it is terminated, so that tests can play the mailer holding a file.
#include "kvxhold_version.h"
#include "platform/files.h"
#include "platform/runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kUsage = "usage: kvxhold [--read|--write|--readwrite] "
                               "[--deny-none|--deny-write|--deny-read|--exclusive] PATH\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::string HelpText() {
    return std::string(kUsage) +
           "\nHolds PATH open with the given access (default --readwrite) and share mode\n"
           "(default --exclusive), prints \"held\" and keeps it open until standard input\n"
           "ends or SIGTERM comes. A missing file is created, except with --read.\n";
}

} // namespace

int main(int argc, char** argv) {
    // SIGTERM ends the hold even when the parent left it ignored: the kernel then
    // drops the locks with the open file
    std::signal(SIGTERM, SIG_DFL);
    if (plat::AnswerInfoOption(
            argc, argv, std::string("kvxhold (") + kProgramName + " " + kProgramVersion + ")",
            HelpText()))
        return 0;
    return plat::RunGuarded([&]() -> int {
        plat::Access access = plat::Access::ReadWrite;
        plat::Share share = plat::Share::Exclusive;
        std::string path;
        bool havePath = false;
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--read")
                access = plat::Access::Read;
            else if (arg == "--write")
                access = plat::Access::Write;
            else if (arg == "--readwrite")
                access = plat::Access::ReadWrite;
            else if (arg == "--deny-none")
                share = plat::Share::DenyNone;
            else if (arg == "--deny-write")
                share = plat::Share::DenyWrite;
            else if (arg == "--deny-read")
                share = plat::Share::DenyRead;
            else if (arg == "--exclusive")
                share = plat::Share::Exclusive;
            else if (!arg.empty() && arg[0] == '-')
                return Usage(); // a path that starts with '-' is given as ./-name
            else if (havePath)
                return Usage();
            else {
                // the command line is UTF-8, a path text is code page 437
                path = plat::Utf8ToCp437(arg);
                havePath = true;
            }
        }
        if (!havePath) return Usage();

        plat::File file;
        // a reader holds what is there: only a writer makes the file
        int rc = plat::Open(file, path, access, share, plat::OpenMode::OpenOrCreate);
        if (rc != plat::kOk) {
            std::printf("%d\n", rc);
            std::fflush(stdout);
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        char buf[256];
        for (;;) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        (void)plat::Close(file); // only held, never written
        return 0;
    });
}
