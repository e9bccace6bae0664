// KVUSETUP: the full-screen setup program for the utility's KVXUTIL.CMP.
#include "core/version.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "setup/setup.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kHelp =
    "Usage: kvusetup\n"
    "       kvusetup --help | --version\n\n"
    "Edits KVXUTIL.CMP, the configuration of kvxutil, full-screen in a terminal.\n"
    "The file lies in the program directory: $KVXUTIL_DIR when set, /var/lib/kvxutil/\n"
    "for an installed copy, else the directory kvusetup was started from.\n";

} // namespace

int main(int argc, char** argv) {
    if (plat::AnswerInfoOption(argc, argv, std::string("KVXUtil Setup ") + kProgramVersion, kHelp))
        return 0;
    plat::ConsoleInit(plat::ConsoleMode::FullScreen);
    // A full-screen editor cannot run from a batch file, a pipe or the background:
    // refuse before anything is drawn or written.
    if (!plat::ConsoleIsTerminal() || plat::KeyInputEnded()) {
        plat::ConsoleDone();
        std::string missing = plat::ConsoleMissing();
        if (missing.empty()) missing = "standard input has ended";
        std::fprintf(stderr, "kvusetup needs a terminal for its standard input and output: %s.\n",
                     missing.c_str());
        return 1;
    }
    const char* argv0 = argc > 0 ? argv[0] : "kvusetup";
    int code = plat::RunGuarded([argv0]() -> int {
        try {
            RunSetup(argv0);
        } catch (...) {
            // Back on the normal screen first, so that "Runtime error" stays readable.
            plat::ConsoleDone();
            throw;
        }
    });
    plat::ConsoleDone();
    return code;
}
