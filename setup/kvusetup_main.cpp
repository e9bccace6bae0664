// KVUSETUP: the full-screen setup program for the utility's KVXUTIL.CMP.
#include "platform/console.h"
#include "platform/runtime.h"
#include "setup/setup.h"

#include <cstdio>

int main(int argc, char** argv) {
    plat::ConsoleInit(plat::ConsoleMode::FullScreen);
    // A full-screen editor cannot run from a batch file, a pipe or the background:
    // refuse before anything is drawn or written.
    if (!plat::ConsoleIsTerminal() || plat::KeyInputEnded()) {
        plat::ConsoleDone();
        std::fputs("kvusetup needs a terminal for its standard input and output.\n", stderr);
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
