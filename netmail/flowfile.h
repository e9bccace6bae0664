// Flow files as the cleanup and the disk poll change them in place.
#pragma once

#include "support/textfile.h"

#include <cstdint>
#include <string>

// A handled line starts with "~": the mailer and later runs pass over it.
constexpr char kHandledMark = '~';

// Overwrites the first byte of the line that starts at start (a position that
// ReadWholeLine gave) with "~". A failure ends the run through the error exit.
void MarkFlowLine(TextFile& f, int64_t start);
