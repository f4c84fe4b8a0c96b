// Under systemd, with standard output the journal's stream: the binary sends its lines to
// journald's socket, here the test's own, which the binary finds at the usual
// /run/systemd/journal/socket in a mount namespace whose /run is a scratch folder.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/journal.h"
#include "support/log_lines.h"
#include "support/runner.h"
#include "support/tree.h"

namespace fernhollow::testing {
namespace {

// JPEGs without their raw file (one beside a .CR2 and one beside a .NEF, which do not
// count, one that looks like an export of a kept raw file, one in a folder without any
// raw file), a pair, and one whose sidecar cannot be examined (a link to itself).
void makeCollection(const TempTree& tree) {
  tree.addFile("a/1.jpg");
  tree.addFile("a/2.jpg");
  tree.addFile("a/3 three.jpg");
  tree.addFile("a/pair.jpg");
  tree.addFile("a/pair.cr2");
  tree.addFile("a/pair-Edit.jpg");
  tree.addFile("b/canon.jpg");
  tree.addFile("b/canon.CR2");
  tree.addFile("b/loop.jpg");
  tree.addLink("loop.cr2", "b/loop.cr2");
  tree.addFile("b/nikon.jpg");
  tree.addFile("b/nikon.NEF");
  tree.addFile("c/phone.jpg");
}

// What is left of the collection after a run that deleted what it should.
const std::vector<std::string> kLeft = {"a/",         "a/pair.cr2",  "a/pair.jpg",
                                        "b/",         "b/canon.CR2", "b/loop.cr2",
                                        "b/loop.jpg", "b/nikon.NEF", "c/"};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The plain lines, without their time pairs, of a run on a fresh copy of the collection,
// written as if that copy stood at `root`.
std::vector<std::string> plainRunLines(const std::vector<std::string>& args,
                                       const std::string& root) {
  TempTree copy;
  makeCollection(copy);
  std::vector<std::string> copyArgs;
  for (const std::string& arg : args) copyArgs.push_back(replaceAll(arg, root, copy.root()));
  const RunResult result = runFernhollow(copyArgs);
  EXPECT_EQ(result.err, "") << result;
  std::vector<std::string> lines = logLines(result.out);
  for (std::string& line : lines) line = replaceAll(line, copy.root(), root);
  return lines;
}

class UnderSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto refusal = privateRunRefusal()) {
      GTEST_SKIP() << "the binary cannot have a /run of its own here (" << *refusal
                   << "), so it cannot be shown a journal socket without the system's own";
    }
    makeCollection(tree_);
    run_.addFolder("systemd/journal");
  }

  RunOptions journalOptions() const {
    RunOptions options;
    options.journalStream = true;
    options.runFolder = run_.root();
    return options;
  }
  std::string socketPath() const { return run_.path("systemd/journal/socket"); }

  TempTree tree_;
  TempTree run_;
};

TEST_F(UnderSystemd, EveryLineIsOneEntryWithItsPriorityAndFields) {
  TestJournalSocket journal(socketPath());
  journal.receiveInBackground();
  const std::string root = tree_.root();
  const std::vector<std::string> args = {"-imagesRootPath=" + root, "-dryRun=false"};
  const RunResult result = runFernhollow(args, journalOptions());
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  std::string messages;
  std::vector<JournalFields> entries;
  for (const JournalEntry& entry : journal.take()) {
    const std::optional<JournalFields> fields = parseJournalEntry(entry.bytes);
    ASSERT_TRUE(fields) << entry.bytes;
    EXPECT_FALSE(entry.inMemfd);
    entries.push_back(*fields);
    messages += fieldValue(*fields, "MESSAGE").value_or("(no MESSAGE)") + "\n";
  }
  // The same lines, in the same order, as a run without the journal writes.
  const std::vector<std::string> lines = logLines(messages);
  EXPECT_EQ(lines, plainRunLines(args, root));
  ASSERT_EQ(entries.size(), lines.size());

  const std::map<std::string, std::string> priorities = {
      {"level=error", "3"}, {"level=warning", "4"}, {"level=info", "6"}};
  std::vector<std::string> deleted;
  std::map<std::string, std::vector<std::string>> files;  // event: the files, in order
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const JournalFields& fields = entries[i];
    EXPECT_EQ(fieldValue(fields, "SYSLOG_IDENTIFIER"), "fernhollow");
    EXPECT_EQ(fieldValue(fields, "PRIORITY"),
              priorities.at(lines[i].substr(0, lines[i].find(' '))));
    const std::optional<std::string> event = fieldValue(fields, "FERNHOLLOW_EVENT");
    ASSERT_TRUE(event) << "every line of a run has its event";
    const std::optional<std::string> file = fieldValue(fields, "FERNHOLLOW_FILE");
    if (file) {
      EXPECT_NE(lines[i].find(*file), std::string::npos) << "the file is named in the line";
      files[*event].push_back(*file);
    }
    EXPECT_EQ(fields.size(), file ? 5u : 4u) << "no other fields";
  }
  const std::vector<std::string> gone = {root + "/a/1.jpg",       root + "/a/2.jpg",
                                         root + "/a/3 three.jpg", root + "/a/pair-Edit.jpg",
                                         root + "/b/canon.jpg",   root + "/b/nikon.jpg",
                                         root + "/c/phone.jpg"};
  EXPECT_EQ(files["scheduled"], gone);
  EXPECT_EQ(files["deleting"], gone);
  EXPECT_EQ(files["raw-name-case"], std::vector<std::string>{root + "/b/canon.jpg"});
  EXPECT_EQ(files["raw-other-format"], std::vector<std::string>{root + "/b/nikon.jpg"});
  EXPECT_EQ(files["raw-export"], std::vector<std::string>{root + "/a/pair-Edit.jpg"});
  EXPECT_EQ(files["no-raw-below"], std::vector<std::string>{root + "/c"});
  EXPECT_EQ(files["check-failed"], std::vector<std::string>{root + "/b/loop.jpg"});
  EXPECT_EQ(tree_.entries(), kLeft);
}

// No journald behind the socket's name: the lines are on standard output as without the
// journal, and the refusal is said once.
TEST_F(UnderSystemd, ARefusingJournalLeavesEveryLineOnStandardOutput) {
  const std::string root = tree_.root();
  const std::vector<std::string> args = {"-imagesRootPath=" + root, "-dryRun=false"};
  const RunResult result = runFernhollow(args, journalOptions());
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(logLines(result.out), plainRunLines(args, root));
  EXPECT_EQ(result.err,
            "Failed to write to the journal, sendmsg /run/systemd/journal/socket: no such file "
            "or directory; writing to standard output instead\n");
  EXPECT_EQ(tree_.entries(), kLeft);
}

// A program started by a service inherits JOURNAL_STREAM with an output of its own: the
// variable then names another file, and the lines stay on that output.
TEST_F(UnderSystemd, AJournalStreamOfAnotherFileChangesNothing) {
  TestJournalSocket journal(socketPath());
  journal.receiveInBackground();
  struct stat other {};
  ASSERT_EQ(::stat("/dev/null", &other), 0);
  RunOptions options = journalOptions();
  options.journalStream = false;
  options.environment.push_back("JOURNAL_STREAM=" + std::to_string(other.st_dev) + ":" +
                                std::to_string(other.st_ino));
  const std::string root = tree_.root();
  const std::vector<std::string> args = {"-imagesRootPath=" + root};
  const RunResult result = runFernhollow(args, options);
  EXPECT_EQ(result.exitStatus, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(logLines(result.out), plainRunLines(args, root));
  EXPECT_TRUE(journal.take().empty());
}

}  // namespace
}  // namespace fernhollow::testing
