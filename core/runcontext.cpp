#include "core/runcontext.h"

RunContext gRunContext;
