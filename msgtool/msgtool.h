// kvxmsg: writes, lists and shows stored netmail (*.MSG) from the command line, with
// the message code of the utility, so that what it writes is what the toss and the
// mailer expect. This file runs it: the command line read, the command carried out.
#pragma once

// The whole run; gives the exit code.
int MsgToolMain(int argc, char** argv);
