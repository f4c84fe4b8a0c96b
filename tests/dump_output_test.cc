// The dump where standard output takes nothing: a dump that did not arrive must not end
// like one that did.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/emulator.h"
#include "support/log_lines.h"
#include "support/runner.h"

namespace fernhollow::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(DumpOutput, ADumpThatCannotBeWrittenIsReportedAndEndsWithStatusOne) {
  const struct {
    const char* redirection;
    const char* reason;
  } cases[] = {
      {">/dev/full", "no space left on device"},
      {">&-", "bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirection);
    std::vector<std::string> argv{"sh", "-c",
                                  std::string("exec \"$@\" -dumpflags ") + c.redirection, "sh"};
    for (const std::string& word : commandFor(FERNHOLLOW_BINARY)) argv.push_back(word);
    const RunResult result = run("/bin/sh", argv);
    EXPECT_EQ(result.exitStatus, 1) << result;
    EXPECT_EQ(configMessages(result.err),
              Lines{std::string("cannot write the flags dump to standard output: [write "
                                "/dev/stdout: ") +
                    c.reason + "]"});
  }
}

}  // namespace
}  // namespace fernhollow::testing
