// Which of the system's own addresses a new netmail to a system is sent from.
#pragma once

#include "core/address.h"

// Among the AKAs of the mailer configuration (slots 1 to 80 in order, a slot in
// zone 0 skipped), each taken when the first rule that applies says so: it is the
// destination's own node; or it lies in the destination's net and the zone of the
// origin so far, which is in another net; or it lies in the destination's zone and
// the origin so far does not; or no origin has been chosen yet. 0:0/0.0 without AKAs.
FidoAddress OriginAkaFor(const FidoAddress& destination);
