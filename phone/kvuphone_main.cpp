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
        ConvertPhonebook(args);
        return 0;
    });
}
