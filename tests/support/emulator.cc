#include "support/emulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "support/emulator_words.h"

namespace fernhollow::testing {
namespace {

const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words{FERNHOLLOW_EMULATOR_WORDS};
  return words;
}

// The ELF e_machine of the file, or 0 if it is no ELF file (a script) or cannot be read.
std::uint16_t machineOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char header[20];
  const ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "\177ELF", 4) != 0) {
    return 0;
  }
  // e_machine, at offset 18, in the file's byte order (byte 5: 1 little-endian).
  return header[5] == 1 ? static_cast<std::uint16_t>(header[18] | header[19] << 8)
                        : static_cast<std::uint16_t>(header[18] << 8 | header[19]);
}

// A program built here is for the machine the tests themselves are built for; the
// emulator shows them their own executable as /proc/self/exe.
bool builtForEmulatedMachine(const std::string& program) {
  static const std::uint16_t own = machineOf("/proc/self/exe");
  return own != 0 && machineOf(program) == own;
}

}  // namespace

bool underEmulation() { return !emulator().empty(); }

Exec execFor(const std::string& program, const std::vector<std::string>& argv) {
  if (!underEmulation() || !builtForEmulatedMachine(program)) return {program, argv};
  Exec exec{emulator().front(), emulator()};
  if (!argv.empty()) {
    exec.argv.insert(exec.argv.end(), {"-0", argv.front()});
  }
  exec.argv.push_back(program);
  if (!argv.empty()) exec.argv.insert(exec.argv.end(), argv.begin() + 1, argv.end());
  return exec;
}

std::vector<std::string> commandFor(const std::string& program) {
  if (!underEmulation() || !builtForEmulatedMachine(program)) return {program};
  std::vector<std::string> words = emulator();
  words.push_back(program);
  return words;
}

}  // namespace fernhollow::testing
