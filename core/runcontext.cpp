/*
 * Holds the one run record, read through gRunContext and changed through MutableRunContext.
 */
#include "core/runcontext.h"

namespace {

RunContext gRecord;

} // namespace

const RunContext& gRunContext = gRecord;

RunContext& MutableRunContext() {
    return gRecord;
}

void ResetRunContext() {
    gRecord = RunContext{};
}
