/*
 * Picks the sender address in one pass over the AKA slots, weighing each slot against the choice
 * so far, so the order of the slots matters.
 */
#include "nodes/origin.h"

#include "core/mailerconfig.h"

FidoAddress OriginAkaFor(const FidoAddress& dest) {
    FidoAddress origin;
    for (unsigned slot = 1; slot <= kMaxAkas; ++slot) {
        const FidoAddress& aka = gMailerConfig.Akas[slot];
        if (aka.Zone == 0) continue;
        bool sameNode = aka.Zone == dest.Zone && aka.Net == dest.Net && aka.Node == dest.Node;
        bool intoDestNet = origin.Net != dest.Net && aka.Zone == origin.Zone && aka.Net == dest.Net;
        bool intoDestZone = origin.Zone != dest.Zone && aka.Zone == dest.Zone;
        // For 2:280/5 with the AKAs 1:100/1, 2:300/1 and 2:280/9, the first is taken for want of
        // another, the second for its zone, the third for its net.
        if (sameNode || intoDestNet || intoDestZone || origin.Zone == 0) origin = aka;
    }
    return origin;
}
