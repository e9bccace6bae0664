// kvxutil's run: the start-up, the start screen, one command and the end.
#pragma once

// The whole run: start-up, one command, end. Gives the exit code.
int Main(int argc, char** argv);
// The start-up: every write to the process-wide records before the command, in
// this order: run context, RemoteAccess settings, KVXUTIL.CMP, arguments, mailer
// configuration (its DOMAIN and NODEDATA lines to the node tables), log name,
// message and toss settings, the packet password provider.
void SetUpRun(int argc, char** argv);
// The defaults of KVXUTIL.CMP, and the attributes of the messages the run creates.
void SetDefaults();
// Makes PasswordForAddress the packet writer's password provider.
void InstallPasswordProvider();
void ShowStartScreen();
