// What the process settles before it does anything else.
#pragma once

namespace fernhollow::base {

// Standard input, output and error that the process was started without are opened on
// /dev/null, so that nothing it opens later (a configuration server's socket, a folder)
// can take their numbers and receive what is meant for them. Output and error are
// opened for reading only and input for writing only: writing to them still fails with
// EBADF, exactly as it would on a closed descriptor, so failed writes are reported as
// they always are.
void holdStandardDescriptors();

// Running out of memory ends the process with one line on standard error and status 1,
// wherever it happens, instead of an exception that a thread cannot handle.
void endOnOutOfMemory();

}  // namespace fernhollow::base
