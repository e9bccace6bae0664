// /SEND, /REQ and /POLL: one file, one file request or one poll for a system put
// into the mailer's outbound from a batch file, without a netmail message.
#pragma once

#include "core/address.h"

#include <string>

// file as typed ("^" deletes, "#" truncates it after sending); flavour one of
// C, D, F, H, I in either case.
void SendFile(const FidoAddress& address, const std::string& file, char flavour);
// password may be empty.
void RequestFile(const FidoAddress& address, const std::string& file, const std::string& password);
// Makes sure the flow file of that flavour exists, keeping what it holds.
void PollNode(const FidoAddress& address, char flavour);
// Some line of the file is text (SameSendEntry); false when it cannot be opened.
bool LineInFile(const std::string& path, const std::string& text);

// The commands, with their arguments from gRunContext.
void SendCommand();
void RequestCommand();
void PollCommand();
