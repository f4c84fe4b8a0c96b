// Programs built for another machine, run on this one. A cross build (the arm64 presets)
// runs its tests under an emulator (CMAKE_CROSSCOMPILING_EMULATOR, qemu-user); the
// programs those tests start that were built with them (the binary under test, the
// stand-in share) are for the emulated machine too, and the kernel here would refuse to
// execute them. Every start goes through execFor, which puts the emulator in front of
// such a program, and leaves the machine's own programs (/bin/sh, prlimit) as they are.
#pragma once

#include <string>
#include <vector>

namespace fernhollow::testing {

// Whether this build's programs run under an emulator.
bool underEmulation();

struct Exec {
  std::string program;
  std::vector<std::string> argv;
};

// What to execute for `program` started with `argv`: the same, or, for a program built
// for the emulated machine, the emulator with the program and `argv` (argv[0] passed on
// as the program's own, so that it sees the name it was started under).
Exec execFor(const std::string& program, const std::vector<std::string>& argv);

// The words that start `program` from another program's command line (a shell's exec,
// prlimit): the emulator and the program, or the program alone.
std::vector<std::string> commandFor(const std::string& program);

}  // namespace fernhollow::testing
