// Screen output: to the capture sink of a test, straight to a terminal, or gathered
// in blocks for a file or a pipe with a flush that a signal handler may call.
#include "platform/console_internal.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace plat::con {

void WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return; // a closed pipe: the screen output is lost, the work goes on
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

namespace {

// Screen output to a file or a pipe (cron, a batch file's redirection) is gathered and
// written a block at a time, not with a write for every line. It goes out when the
// block is full, when the program sleeps or waits for a key (ConsoleFlush), before a
// line goes to standard error, at ConsoleDone, and from the handler of a signal that
// ends the run; only SIGKILL loses it.
constexpr size_t kBlockSize = 8192;
struct OutputBlock {
    char bytes[kBlockSize] = {};
    volatile sig_atomic_t used = 0;    // counted only once the bytes are in place
    volatile sig_atomic_t writing = 0; // a write of it is under way
};
OutputBlock gBlock;

void WriteOut(const char* data, size_t len) {
    gBlock.writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    WriteAll(STDOUT_FILENO, data, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gBlock.writing = 0;
}

} // namespace

void WriteBlock() {
    if (gBlock.used == 0) return;
    WriteOut(gBlock.bytes, static_cast<size_t>(gBlock.used));
    gBlock.used = 0;
}

void Gather(const std::string& bytes) {
    if (static_cast<size_t>(gBlock.used) + bytes.size() > kBlockSize) WriteBlock();
    if (bytes.size() > kBlockSize) {
        WriteOut(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(gBlock.bytes + gBlock.used, bytes.data(), bytes.size());
    std::atomic_signal_fence(std::memory_order_release);
    gBlock.used = gBlock.used + static_cast<sig_atomic_t>(bytes.size());
}

// For a signal handler: what is gathered, unless the signal came during a write of it
// (how much of that went out is not known there; the rest is lost).
void WriteBlockFromSignal() {
    std::atomic_signal_fence(std::memory_order_acquire);
    if (gBlock.writing == 0 && gBlock.used > 0)
        WriteAll(STDOUT_FILENO, gBlock.bytes, static_cast<size_t>(gBlock.used));
}

void Emit(const std::string& bytes) {
    if (bytes.empty()) return;
    if (gConsole.sink != nullptr) {
        *gConsole.sink += bytes;
    } else if (gConsole.blocks) {
        Gather(bytes);
    } else {
        WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
    }
}

} // namespace plat::con
