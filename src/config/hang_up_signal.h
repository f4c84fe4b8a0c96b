// The hang-up signal as something a thread waits for instead of a process-ending event.
// The mask is per thread and inherited by threads made later, so blocking it in the
// main thread before any other thread exists keeps every thread from taking it.
#pragma once

namespace fernhollow::config {

// Adds SIGHUP to the calling thread's mask; false when the system refuses.
bool blockHangUp();
// Takes it out again; a SIGHUP pending by then is delivered with its default effect.
void unblockHangUp();

// Waits until a SIGHUP is pending for the calling thread or the process and takes it.
// Needs SIGHUP blocked. False when the wait itself fails.
bool waitForHangUp();

// Takes a pending SIGHUP, if there is one, without waiting.
void discardPendingHangUp();

}  // namespace fernhollow::config
