// What every program of the suite that runs beside the mailer does first: where its
// program directory is, which node it runs for, KVXUTIL.CMP, and which mailer
// configuration it reads. kvxutil and kvxmsg find these alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The program directory: KVXUTIL_DIR, else the directory the program was started
// from; upper case when it is a DOS path. Ends with a separator.
std::string ProgramDirOf(const char* argv0);
// A node number (TASK, /NODE, --node): anything that is not one counts as node 0.
uint16_t NodeNumberOf(const std::string& text);
// gRunContext.ProgramDir + KVXUTIL.CMP into gUtilConfig, over its defaults. When the
// file cannot be opened, the lines "Error (<code>) reading <path>." and "Please run
// KVUSETUP first !" go to show, the one that says where it was looked for to explain,
// and the run ends with exit code 2.
void LoadUtilConfig(const std::function<void(const std::string&)>& show,
                    const std::function<void(const std::string&)>& explain);
// Where KVXUTIL.CMP was looked for, and how to point the program elsewhere.
std::string WhereTheRecordWasLookedFor(const std::string& path);
// The mailer configuration a run reads: the one named on the command line, else the
// one KVXUTIL.CMP names, else MailerDir\KORVEX<node>.CFG.
std::string MailerCfgPathFor(const std::string& configOverride, uint16_t nodeNumber);
