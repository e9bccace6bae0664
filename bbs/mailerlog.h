// Lines the utility adds to the mailer's own log, in the mailer's form: "+ ", the
// date as dd Mon (left out with the mailer's short log), the time hh:mm:ss.
#pragma once

#include <string>

// "+ 05 Mar 07:08:09", or "+ 07:08:09" with SHORTLOG, for now.
std::string MailerLogStamp();
