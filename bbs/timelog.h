// /TL=: the minutes of the mailer's calls since the last run, from the inbound and
// outbound histories of this node, added to the hourly counters of the BBS's
// TIMELOG.BBS. The newest call counted in each direction is remembered in a state
// file beside the time log (TIMELOG.KVU beside TIMELOG.BBS).
#pragma once

#include "bbs/rafiles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Two history records: the newest inbound call counted, then the newest outbound.
constexpr size_t kTimeLogStateSize = 404;
using TimeLogState = std::array<uint8_t, kTimeLogStateSize>;

// The time log's path with the extension ".KVU".
std::string TimeLogStatePath(const std::string& timeLog);

// Adds the calls of one direction newer than the one remembered in state to the
// time log, and remembers the newest; gives the minutes added.
uint32_t AddOnlineTimes(bool inbound, TimeLog& timeLog, TimeLogState& state);

// /TL= with the time log named in gRunContext.TlArg.
void UpdateTimeLog();
