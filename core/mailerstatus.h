// The mailer's status slots in KORVEX.INT: the line the mailer shows for a node.
#pragma once

#include <string>

// This node's 40-byte record of MailerDir\KORVEX.INT; the text is cut to 39
// characters. Node 0 has no record: nothing is written.
void PutIntText(const std::string& text);
