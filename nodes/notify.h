// /NOTIFY: a netmail to the sysop of every system in the node-data file that lacks
// the N capability, telling what the mailer has on record for that system.
#pragma once

constexpr const char* kNotifyTemplate = "NOTIFY.MSG"; // in the program directory

void NotifySysops();
