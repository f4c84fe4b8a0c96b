// The lock that keeps the log's lines whole. What else draws on a terminal that a line may
// go to (the progress display) holds it while drawing, so that it never lands inside a
// line; every line erases that drawing first (base/status_line.h).
#pragma once

#include <mutex>

namespace fernhollow::logging {

std::mutex& lineLock();

}  // namespace fernhollow::logging
