// KVUPHONE <MODE> <Dir>: appends a terminal phonebook's BBSes to BBSDATA.CFG.
#include "phone/phonebook.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
    return plat::RunGuarded([&] {
        plat::ConsoleInit(plat::ConsoleMode::Inline);
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(plat::Utf8ToCp437(argv[i]));
        try {
            ConvertPhonebook(args);
        } catch (...) {
            // The terminal is handed back first, so that "Runtime error" gets a line of
            // its own instead of being written over by the shell's prompt.
            plat::ConsoleDone();
            throw;
        }
        return 0;
    });
}
