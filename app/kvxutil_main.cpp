/*
 * Answers --help and --version before the console is set up; otherwise runs Main under a guard,
 * then frees the saved screens, closes the log and shuts the console down before returning the
 * exit code.
 */
#include "app/arguments.h"
#include "app/run.h"
#include "core/log.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "support/screenkit.h"

int main(int argc, char** argv) {
    if (plat::AnswerInfoOption(argc, argv, VersionLine(), HelpText())) return 0;
    plat::ConsoleInit(plat::ConsoleMode::Inline);
    int code = plat::RunGuarded([&] {
        try {
            return Main(argc, argv);
        } catch (const plat::RuntimeError&) {
            // The screen's last line goes out before "Runtime error", not after it.
            plat::ConsoleDone();
            throw;
        }
    });
    FreeSavedScreens();
    CloseLog();
    plat::ConsoleDone();
    return code;
}
