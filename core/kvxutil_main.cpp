/*
 * Runs Main under RunGuarded with the console set up, frees saved screens, then returns its code.
 */
#include "core/runcontext.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "support/screenkit.h"

int main(int argc, char** argv) {
    plat::ConsoleInit(plat::ConsoleMode::Inline);
    int code = plat::RunGuarded([&] { return Main(argc, argv); });
    FreeSavedScreens();
    plat::ConsoleDone();
    return code;
}
