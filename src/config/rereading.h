// Keeping the options current while the program runs: re-reads on the hang-up signal
// and every `configUpdateInterval`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/piece_output.h"
#include "config/apply.h"
#include "config/update.h"
#include "config/url_fetch.h"

namespace fernhollow::config {

// Called once, at the end of the configuration step, on the main thread before any
// other thread exists; returns at once. From here on SIGHUP asks for a re-read instead
// of ending the process. Each re-read updates with the context, which is kept (and its
// option set must live) until the process ends, and reports through its report. The
// threads it starts are detached and never end on their own, except the periodic one
// when configUpdateInterval is, or becomes, zero or below.
// False when the system refused a thread for it (SIGHUP is then left blocked, so that it
// cannot end the process).
bool startRereading(const UpdateContext& context);

// "read updated config. Modified flags are: map[a:1 b:2]" for options changed to the
// given value texts, in the map's (byte) order of names; each value is shown through
// base::redactUrlsIn, value by value. Written to out as it is made.
void writeModifiedFlags(base::PieceOutput& out, const std::map<std::string, std::string>& changed);
// The same text whole.
std::string modifiedFlagsMessage(const std::map<std::string, std::string>& changed);

// One re-read: `read`, then the report of the options it changed, if it succeeded and
// changed any. Re-reads through here run one at a time, report included, so that the
// reports stand in the order in which the values changed.
void reread(const std::function<ApplyResult()>& read, const Report& report);

struct PeriodicRereading {
  std::function<std::int64_t()> interval;  // the current interval, in nanoseconds
  std::function<void(std::int64_t nanoseconds)> wait;
  std::function<void()> reread;
};

// Waits the current interval, re-reads, and so on. Ends when the interval, taken anew
// before each wait, is zero or below: waits that end at once would turn into re-reads
// without pause against a file or an HTTP server.
void rereadPeriodically(const PeriodicRereading& rereading);

}  // namespace fernhollow::config
