// kvxmsg write|list|show: stored netmail from the Linux command line.
#include "msgtool/msgtool.h"

int main(int argc, char** argv) {
    return MsgToolMain(argc, argv);
}
