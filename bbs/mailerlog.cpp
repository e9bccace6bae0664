/*
 * Forms the stamp for a mailer log line; the clock is read once, so date and time belong to the
 * same moment.
 */
#include "bbs/mailerlog.h"

#include "core/mailerconfig.h"
#include "platform/runtime.h"
#include "support/text.h"

std::string MailerLogStamp() {
    plat::DateTime now = plat::Now();
    std::string time =
        TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
    return gMailerConfig.ShortLog ? "+ " + time
                                  : "+ " + DayMonthText(now.day, now.month) + " " + time;
}
