// What one run of the utility was asked to do: node, command and its arguments,
// filled during start-up and read by the commands.
#pragma once

#include "core/address.h"
#include "core/version.h"
#include "platform/runtime.h"

#include <cstdint>
#include <string>

constexpr size_t kPintTextMax = 39;

struct RunContext {
    std::string ProgramDir; // full path, upper case in DOS form, with trailing separator
    uint16_t NodeNumber = 1;
    std::string ConfigOverride; // /C:
    std::string MailerCfgPath;  // the mailer configuration read at start-up
    std::string Command;        // the option of the command's row ("/TOSS"); empty for none
    FidoAddress TargetAddress;
    std::string FileArg;
    char FlavourArg = 0; // as typed; 0 = none
    std::string PasswordArg;
    std::string PintText; // at most 39 characters
    std::string NetmailDirArg;
    std::string TossNetmailDir; // /TOSS <folder>: NETMAIL unless the mailer configuration names one
    std::string ImportInboundDir; // /IMPORT <dir>: binkd's inbound unless INBOUND names one
    std::string TlArg;
    std::string DpollArg;
    std::string DriveFrom;
    std::string DriveTo;
    bool AnsFlag = false;
    bool NoSortFlag = false;
    bool NoEepFlag = false;
    bool FastToss = true;

    plat::DateTime StartDate; // taken once at start-up: the date macros keep it past midnight
    std::string CommandLine;  // all arguments joined by blanks, as given
};

// Read by everyone; written only by the start-up of the application.
extern const RunContext& gRunContext;
// The record for the start-up and for tests.
RunContext& MutableRunContext();
void ResetRunContext();
