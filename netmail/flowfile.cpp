/*
 * Marks a flow line with a one-byte write, keeping the file's length.
 */
#include "netmail/flowfile.h"

#include "platform/runtime.h"

void MarkFlowLine(TextFile& f, int64_t start) {
    plat::CheckIo(plat::WriteAt(f.file, start, &kHandledMark, 1));
}
