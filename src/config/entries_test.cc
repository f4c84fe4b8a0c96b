#include "config/entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "config/line_reader.h"
#include "support/tree.h"

namespace fernhollow::config {

// Entries compare and print whole, so that a failing case shows what was read.
bool operator==(const Entry& a, const Entry& b) {
  return a.name == b.name && a.value == b.value && a.source == b.source && a.line == b.line;
}

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(e.name) << " = " << ::testing::PrintToString(e.value)
      << " @ " << e.source << ":" << e.line << "}";
}

bool operator==(const EntryList& list, const std::vector<Entry>& entries) {
  return std::equal(list.begin(), list.end(), entries.begin(), entries.end());
}

void PrintTo(const EntryList& list, std::ostream* os) {
  *os << ::testing::PrintToString(std::vector<Entry>(list.begin(), list.end()));
}

namespace {

using Entries = std::vector<Entry>;
using Messages = std::vector<std::string>;

class ConfigReader : public ::testing::Test {
 protected:
  ReadResult read(const std::string& source, const ReadLimits& limits = {}) {
    const ReadHooks hooks{options::BoolOption{&allowMissingConfig},
                          [this](std::string_view m) { messages.emplace_back(m); },
                          [this](const std::string& url) -> std::optional<std::string> {
                            fetched.push_back(url);
                            const auto it = bodies.find(url);
                            if (it == bodies.end()) return std::nullopt;
                            return it->second;
                          }};
    return readEntries(source, hooks, limits);
  }

  // Replaces every "{S}" by the given source.
  static std::string withSource(std::string text, const std::string& source) {
    for (std::size_t at = text.find("{S}"); at != std::string::npos;
         at = text.find("{S}", at + source.size())) {
      text.replace(at, 3, source);
    }
    return text;
  }

  // A body that arrives in pieces, one per read; one whose transfer breaks off fails
  // after its last piece.
  struct Stream {
    std::vector<std::string> pieces;
    bool breaksOff = false;
    bool runsOutOfTime = false;  // after its last piece: the fetch's deadline passed
  };

  class StreamedBody : public FetchedBody {
   public:
    StreamedBody(std::string url, const Stream& stream, std::size_t& taken)
        : url_(std::move(url)), stream_(stream), taken_(taken) {}

    long read(char* into, std::size_t size) override {
      if (at_ == rest_.size()) {
        if (taken_ == stream_.pieces.size()) {
          return stream_.breaksOff || stream_.runsOutOfTime ? -1 : 0;
        }
        rest_ = stream_.pieces[taken_++];
        at_ = 0;
      }
      const std::size_t n = std::min(size, rest_.size() - at_);
      std::memcpy(into, rest_.data() + at_, n);
      at_ += n;
      return static_cast<long>(n);
    }
    std::string failureMessage() const override { return "broke off: " + url_; }
    bool ranOutOfTime() const override { return stream_.runsOutOfTime; }

   private:
    std::string url_;
    const Stream& stream_;
    std::size_t& taken_;
    std::string rest_;  // of the piece being handed out
    std::size_t at_ = 0;
  };

  // Like read, with the URLs served from streams, as the HTTP client does: its own
  // message for a URL it cannot serve goes through the report it is given.
  ReadResult readStreamed(const std::string& source, const ReadLimits& limits = {}) {
    const ReadHooks hooks{options::BoolOption{&allowMissingConfig},
                          [this](std::string_view m) {
                            messages.emplace_back(m);
                            piecesTakenAtMessage.push_back(piecesTaken);
                          },
                          [this](const std::string& url, const Report& report,
                                 base::Deadline deadline) -> std::unique_ptr<FetchedBody> {
                            fetched.push_back(url);
                            deadlines.push_back(deadline);
                            const auto it = streams.find(url);
                            if (it == streams.end()) {
                              report("not served: " + url);
                              return nullptr;
                            }
                            return std::make_unique<StreamedBody>(url, it->second,
                                                                  piecesTaken[url]);
                          }};
    return readEntries(source, hooks, limits);
  }

  testing::TempTree files;
  options::Option allowMissingConfig{"allowMissingConfig", "", options::Kind::Boolean, false};
  std::map<std::string, std::string> bodies;  // what the fake HTTP client serves
  std::map<std::string, Stream> streams;      // what the streaming one serves
  std::map<std::string, std::size_t> piecesTaken;
  std::vector<std::map<std::string, std::size_t>> piecesTakenAtMessage;
  Messages messages;
  std::vector<std::string> fetched;
  std::vector<base::Deadline> deadlines;  // given to the streaming fetch, in its calls' order
};

// text cut into pieces of at most size bytes.
std::vector<std::string> inPieces(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

struct Expected {
  std::string name;
  std::string value;
  int line;
};

struct FormatCase {
  const char* what;
  std::string content;
  std::vector<Expected> entries;
};

TEST_F(ConfigReader, FormatRules) {
  const std::string longValue(100 * 1024, 'v');
  const FormatCase cases[] = {
      {"plain assignment with trailing comment",
       "dryRun = false # test run",
       {{"dryRun", "false", 1}}},
      {"split at the first equals sign", "a = b = c", {{"a", "b = c", 1}}},
      {"no blanks around the equals sign", "a=b", {{"a", "b", 1}}},
      {"empty value", "a =\nb =   \n", {{"a", "", 1}, {"b", "", 2}}},
      {"semicolon comment", "a = x ; c", {{"a", "x", 1}}},
      {"hash cut before semicolon", "a = x # c ; d\nb = y ; c # d", {{"a", "x", 1}, {"b", "y", 2}}},
      {"value that is only a comment", "a = # nothing", {{"a", "", 1}}},
      {"quoted value keeps comment characters", "a = \"x # y ; z\"", {{"a", "x # y ; z", 1}}},
      {"quoted value keeps its blanks", "a = \"  x  \"", {{"a", "  x  ", 1}}},
      {"quoted empty value", "a = \"\"", {{"a", "", 1}}},
      {"the three replacements", "a = \"q\\\"u\\nb\\\\c\"", {{"a", "q\"u\nb\\c", 1}}},
      {"replacements run in order",
       "a = \"\\\\n\"\nb = \"\\\\\\\"\"",
       {{"a", "\\\n", 1}, {"b", "\\\"", 2}}},
      {"quoted value runs to the last quote",
       "a = \"x\" # say \"hi\" later",
       {{"a", "x\" # say \"hi", 1}}},
      {"text after the last quote is dropped", "a = \"x\" ; tail", {{"a", "x", 1}}},
      {"quote inside an unquoted value", "a = x\"y\"", {{"a", "x\"y\"", 1}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a = 1\nb = 2",
       {{"a", "1", 1}, {"b", "2", 2}}},
      {"mangled byte-order mark",
       "\xEF\xBF\xBE"
       "a = 1",
       {{"a", "1", 1}}},
      {"byte-order mark alone on the first line", "\xEF\xBB\xBF\na = 1", {{"a", "1", 2}}},
      {"byte-order mark only counts on the first line",
       "a = 1\n\xEF\xBB\xBF"
       "b = 2",
       {{"a", "1", 1},
        {"\xEF\xBB\xBF"
         "b",
         "2", 2}}},
      {"CR-LF line ends",
       "a = 1\r\nb = \"x\"\r\n\r\nc = 2\r\n",
       {{"a", "1", 1}, {"b", "x", 2}, {"c", "2", 4}}},
      {"no-break spaces are trimmed",
       "\xC2\xA0"
       "a\xC2\xA0=\xC2\xA0"
       "1\xC2\xA0",
       {{"a", "1", 1}}},
      {"name and value trimmed", " \t a \t = \t 1 \t ", {{"a", "1", 1}}},
      {"last line without line feed", "a = 1\nb = 2", {{"a", "1", 1}, {"b", "2", 2}}},
      {"line numbers count every line", "\n# c\n; c\n[s]\n\na = 1", {{"a", "1", 6}}},
      {"sections qualify nothing", "[photos]\ndryRun = false", {{"dryRun", "false", 2}}},
      {"section with an equals sign", "[a = b]\nc = d", {{"c", "d", 2}}},
      {"comments", "# a = 1\n; b = 2\n#c = 3", {}},
      {"import with a tab or nothing is a comment",
       "#import\tx.ini\n#import\n#import   \na = 1",
       {{"a", "1", 4}}},
      {"an unknown name is still an entry", "= 1\nnosuch = 2", {{"", "1", 1}, {"nosuch", "2", 2}}},
      {"the same name twice", "a = 1\na = 2", {{"a", "1", 1}, {"a", "2", 2}}},
      {"multi-line value", "p{:} = a\np{:} = b\np{+} = c", {{"p", "a:b+c", 1}}},
      {"separator of the first part is not used", "p{--} = a\np{} = b", {{"p", "ab", 1}}},
      {"quoted parts", "p{\\n} = \"x # y\"\np{\\n} = \" z\"", {{"p", "x # y\\n z", 1}}},
      {"blank, comment and section lines keep it pending",
       "p{,} = a\n\n# c\n; c\n[s]\np{,} = b",
       {{"p", "a,b", 1}}},
      {"a plain assignment ends it",
       "p{,} = a\nq = 1\np{,} = b",
       {{"p", "a", 1}, {"q", "1", 2}, {"p", "b", 3}}},
      {"another target ends it",
       "p{,} = a\nr{,} = b\np{,} = c",
       {{"p", "a", 1}, {"r", "b", 2}, {"p", "c", 3}}},
      {"the end of the source ends it",
       "x = 0\np{,} = a\np{,} = b",
       {{"x", "0", 1}, {"p", "a,b", 2}}},
      {"empty target name ends it and is dropped",
       "p{,} = a\n{,} = x\np{,} = b",
       {{"p", "a", 1}, {"p", "b", 3}}},
      {"target name before the last brace", "a{b{c} = 1\na{b{c} = 2", {{"a{b", "1c2", 1}}},
      {"a brace not at the end is a plain name", "p{,}x = 1", {{"p{,}x", "1", 1}}},
      {"a long line across buffer refills",
       "a = 1\nlong = " + longValue + " # c\nb = 2",
       {{"a", "1", 1}, {"long", longValue, 2}, {"b", "2", 3}}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    const std::string source = files.writeFile("main.ini", c.content);
    const ReadResult result = read(source);
    EXPECT_TRUE(result.ok);
    Entries expected;
    for (const Expected& e : c.entries) expected.push_back({e.name, e.value, source, e.line});
    EXPECT_EQ(result.entries, expected);
    EXPECT_EQ(messages, Messages{});
  }
}

struct ErrorCase {
  const char* what;
  std::string content;
  std::string message;  // "{S}" stands for the source
};

TEST_F(ConfigReader, FormatErrorsEndTheRead) {
  const ErrorCase cases[] = {
      {"line without equals sign", "a = 1\n\nnovalue\nb = 2",
       "cannot split [novalue] at line 3 into key and value in config file [{S}]"},
      {"the trimmed line is shown", "a = 1\r\n \t no value here \r\n",
       "cannot split [no value here] at line 2 into key and value in config file [{S}]"},
      {"lone double quote", "a = \"", "unclosed string found [\"] at line 1 in config file [{S}]"},
      {"value from its opening quote on", "# c\na =   \"abc ; d  \r\n",
       "unclosed string found [\"abc ; d] at line 2 in config file [{S}]"},
      {"unclosed import name", "#import \"x.ini",
       "unclosed string found [\"x.ini] at line 1 in config file [{S}]"},
      {"closing brace without opening one", "a = 1\n p} = 1",
       "cannot find '{' in the multiline key [p}] at line 2, file [{S}]"},
      {"multi-line part without opening brace while one is pending", "p{,} = a\nq} = b",
       "cannot find '{' in the multiline key [q}] at line 2, file [{S}]"},
      {"the first error ends the read", "x\ny = \"",
       "cannot split [x] at line 1 into key and value in config file [{S}]"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    const std::string source = files.writeFile("main.ini", c.content);
    const ReadResult result = read(source);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.entries, Entries{});
    EXPECT_EQ(messages, Messages{withSource(c.message, source)});
  }
}

TEST_F(ConfigReader, MissingFileFailsUnlessAllowed) {
  const std::string missing = files.path("missing.ini");
  EXPECT_FALSE(read(missing).ok);
  EXPECT_EQ(messages, Messages{"cannot open config file at [" + missing + "]: [open " + missing +
                               ": no such file or directory]"});

  messages.clear();
  allowMissingConfig.setFromText("true");
  const ReadResult allowed = read(missing);
  EXPECT_TRUE(allowed.ok);
  EXPECT_EQ(allowed.entries, Entries{});
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ConfigReader, ANulByteInAnImportNamesNoFile) {
  // Cut at the NUL, the name would be the importing file itself, read again and again.
  const std::string main = files.writeFile("a.ini", std::string("#import a.ini\0/x\n", 17));
  EXPECT_FALSE(read(main).ok);
  const std::string imported = files.path(std::string("a.ini\0/x", 8));
  EXPECT_EQ(messages, Messages{"cannot open config file at [" + imported + "]: [open " + imported +
                               ": invalid argument]"});
}

TEST_F(ConfigReader, FolderFailsWhateverAllowMissingConfigSays) {
  const std::string folder = files.addFolder("folder.ini");
  for (const char* allow : {"false", "true"}) {
    SCOPED_TRACE(allow);
    messages.clear();
    allowMissingConfig.setFromText(allow);
    EXPECT_FALSE(read(folder).ok);
    EXPECT_EQ(messages, Messages{"error when reading file [" + folder + "] at line 1: [read " +
                                 folder + ": is a directory]"});
  }
}

struct ImportCase {
  const char* what;
  std::string line;      // the import line in etc/tools/main.ini
  std::string imported;  // the file it names, relative to the scratch folder
};

TEST_F(ConfigReader, ImportsAreRelativeToTheImportingSource) {
  const ImportCase cases[] = {
      {"plain name", "#import x.ini", "etc/tools/x.ini"},
      {"dot slash names the source's folder, not the working one", "#import ./x.ini",
       "etc/tools/x.ini"},
      {"parent folder", "#import ../common.ini", "etc/common.ini"},
      {"several blanks and a comment", "#import    sub/y.ini   # shared", "etc/tools/sub/y.ini"},
      {"quoted name", "#import \"with blank.ini\" ; c", "etc/tools/with blank.ini"},
      {"unclean name", "#import sub//./../sub/z.ini", "etc/tools/sub/z.ini"},
      {"absolute name", "#import " + files.path("abs.ini"), "abs.ini"},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    const std::string imported = files.writeFile(c.imported, "# first\nfrom = import");
    const std::string main = files.writeFile("etc/tools/main.ini", "a = 1\n" + c.line + "\nb = 2");
    const ReadResult result = read(main);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.entries,
              (Entries{{"a", "1", main, 1}, {"from", "import", imported, 2}, {"b", "2", main, 3}}));
    EXPECT_EQ(messages, Messages{});
  }
}

TEST_F(ConfigReader, ImportsNestAndRepeat) {
  const std::string main = files.writeFile(
      "main.ini", "#import a.ini\n#import a.ini\np{,} = x\n#import b/c.ini\np{,} = y");
  const std::string a = files.writeFile("a.ini", "fromA = 1");
  const std::string b = files.writeFile("b/c.ini", "#import d.ini\nfromC = 3");
  const std::string d = files.writeFile("b/d.ini", "fromD = 4");
  const ReadResult result = read(main);
  EXPECT_TRUE(result.ok);
  // One file imported twice is read twice; the entries of an import met while a
  // multi-line value is pending come before that value.
  EXPECT_EQ(result.entries, (Entries{{"fromA", "1", a, 1},
                                     {"fromA", "1", a, 1},
                                     {"fromD", "4", d, 1},
                                     {"fromC", "3", b, 2},
                                     {"p", "x,y", main, 3}}));
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ConfigReader, ImportRecursionIsRefused) {
  const std::string self = files.writeFile("self.ini", "a = 1\n#import self.ini");
  EXPECT_FALSE(read(self).ok);
  EXPECT_EQ(messages, Messages{"import recursion found for [" + self + "]: [" + self + "]"});

  messages.clear();
  const std::string a = files.writeFile("a.ini", "#import b.ini");
  const std::string b = files.writeFile("b.ini", "#import c.ini");
  const std::string c = files.writeFile("c.ini", "#import ./a.ini");
  EXPECT_FALSE(read(a).ok);
  EXPECT_EQ(messages,
            Messages{"import recursion found for [" + a + "]: [" + a + " " + b + " " + c + "]"});
}

struct DepthCase {
  int limit;    // levels of #import allowed
  int imports;  // c0.ini imports c1.ini, which imports c2.ini, and so on
  bool ok;
};

// Each file of the chain is a new one, so the recursion check never fires: only the
// depth limit ends a chain, and far below any depth that would exhaust the stack.
TEST_F(ConfigReader, ImportChainsEndAtTheDepthLimit) {
  const DepthCase cases[] = {
      {64, 64, true}, {64, 65, false}, {64, 10000, false},
      {0, 0, true},   {0, 1, false},   {2, 3, false},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.imports) + " imports, limit " + std::to_string(c.limit));
    messages.clear();
    const testing::TempTree chain;
    const auto name = [](int i) { return "c" + std::to_string(i) + ".ini"; };
    for (int i = 0; i < c.imports; ++i) chain.writeFile(name(i), "#import " + name(i + 1) + "\n");
    const std::string last = chain.writeFile(name(c.imports), "a = 1\n");
    const ReadResult result = read(chain.path(name(0)), {.maxImportDepth = c.limit});
    EXPECT_EQ(result.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(result.entries, (Entries{{"a", "1", last, 1}}));
      EXPECT_EQ(messages, Messages{});
    } else {
      EXPECT_EQ(result.entries, Entries{});
      EXPECT_EQ(messages,
                Messages{"import chain too deep at [" + chain.path(name(c.limit + 1)) +
                         "]: more than " + std::to_string(c.limit) + " levels of #import"});
    }
  }
}

TEST_F(ConfigReader, AnEndlessChainOfFetchedImportsEndsAtTheDepthLimit) {
  // A server that answers every path with one more import, each relative to the last.
  const ReadHooks hooks{options::BoolOption{&allowMissingConfig},
                        [this](std::string_view m) { messages.emplace_back(m); },
                        [this](const std::string& url) -> std::optional<std::string> {
                          fetched.push_back(url);
                          return "#import x/a.ini\n";
                        }};
  const ReadResult result = readEntries("http://host/a.ini", hooks);
  EXPECT_FALSE(result.ok);
  std::string deepest = "http://host/";
  for (int level = 0; level <= 64; ++level) deepest += "x/";
  EXPECT_EQ(messages, Messages{"import chain too deep at [" + deepest +
                               "a.ini]: more than 64 levels of #import"});
  // The source and the 64 levels below it, and not one more.
  EXPECT_EQ(fetched.size(), 65u);
}

struct SizeCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> sources;  // the first is read; all once
  int failingSource;  // index in sources of the one named one byte below the limit
  int failingLine;
};

// A read holds its sources' lines, line feeds included, and its imports' names: at the
// limit it succeeds, one byte below it fails where the last byte would have come, in
// files and in fetched bodies alike.
TEST_F(ConfigReader, TextBeyondTheLimitFailsTheRead) {
  std::string shortLines;
  for (int i = 0; i < 1000; ++i) shortLines += "a = 1\n";
  const SizeCase cases[] = {
      {"one long line", {{"main.ini", "a = " + std::string(1000, 'x')}}, 0, 1},
      {"many short lines", {{"main.ini", shortLines}}, 0, 1000},
      {"an import's lines",
       {{"main.ini", "a = 1\n#import b.ini\n"}, {"b.ini", shortLines}},
       1,
       1000},
      {"the lines after an import",
       {{"main.ini", "#import b.ini\n" + shortLines}, {"b.ini", "b = 2\n"}},
       0,
       1001},
      {"an import's name", {{"main.ini", "#import b.ini\n"}, {"b.ini", ""}}, 0, 1},
  };
  for (const SizeCase& c : cases) {
    for (const bool fetched : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fetched ? ", fetched" : ", files"));
      std::vector<std::string> names;
      std::size_t needed = 0;
      for (const auto& [name, content] : c.sources) {
        names.push_back(fetched ? "http://host/" + name : files.writeFile(name, content));
        if (fetched) bodies[names.back()] = content;
        needed += content.size() + (names.size() > 1 ? names.back().size() : 0);
      }
      for (const std::size_t limit : {needed, needed - 1}) {
        SCOPED_TRACE(limit);
        messages.clear();
        const ReadResult result = read(names[0], {.maxText = limit});
        EXPECT_EQ(result.ok, limit == needed);
        const Messages expected{"config file [" + names[c.failingSource] +
                                "] is too large at line " + std::to_string(c.failingLine) +
                                ": a read holds at most " + std::to_string(limit) + " bytes"};
        EXPECT_EQ(messages, limit == needed ? Messages{} : expected);
      }
    }
  }
}

// Hands out the same bytes for ever, as a server streaming an endless body would.
class EndlessBody : public FetchedBody {
 public:
  EndlessBody(std::string unit, std::size_t& handedOut)
      : unit_(std::move(unit)), handedOut_(handedOut) {}
  long read(char* into, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) into[i] = unit_[(handedOut_ + i) % unit_.size()];
    handedOut_ += size;
    return static_cast<long>(size);
  }
  std::string failureMessage() const override { return "never fails"; }

 private:
  std::string unit_;
  std::size_t& handedOut_;
};

struct EndlessCase {
  std::string unit;  // repeated for ever
  int failingLine;
};

// An endless line, or an endless run of short ones, ends at the limit, with the same
// message whatever allowMissingConfig says: the body did arrive, it was only too long.
TEST_F(ConfigReader, AnEndlessBodyEndsAtTheLimit) {
  constexpr std::size_t kLimit = 1 << 20;
  const EndlessCase cases[] = {{"x", 1}, {"a = 1\n", kLimit / 6 + 1}};
  for (const EndlessCase& c : cases) {
    for (const char* allow : {"false", "true"}) {
      SCOPED_TRACE(c.unit + ", allowMissingConfig " + allow);
      messages.clear();
      allowMissingConfig.setFromText(allow);
      std::size_t handedOut = 0;
      const ReadHooks hooks{
          options::BoolOption{&allowMissingConfig},
          [this](std::string_view m) { messages.emplace_back(m); },
          [&](const std::string&, const Report&, base::Deadline) -> std::unique_ptr<FetchedBody> {
            return std::make_unique<EndlessBody>(c.unit, handedOut);
          }};
      const ReadResult result = readEntries("http://host/endless.ini", hooks, {.maxText = kLimit});
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(messages, Messages{"config file [http://host/endless.ini] is too large at line " +
                                   std::to_string(c.failingLine) + ": a read holds at most 1 MiB"});
      EXPECT_LE(handedOut, kLimit + LineReader::kBufferSize);
    }
  }
}

TEST_F(ConfigReader, ErrorsInImportsFailTheWholeRead) {
  const std::string main = files.writeFile("main.ini", "a = 1\n#import bad.ini\nb = 2\nnovalue");
  const std::string bad = files.writeFile("bad.ini", "\n\nbroken");
  EXPECT_FALSE(read(main).ok);
  EXPECT_EQ(messages, Messages{"cannot split [broken] at line 3 into key and value in config "
                               "file [" +
                               bad + "]"});
}

TEST_F(ConfigReader, MissingImportFollowsAllowMissingConfig) {
  const std::string main = files.writeFile("main.ini", "a = 1\n#import gone.ini\nb = 2");
  const std::string gone = files.path("gone.ini");
  EXPECT_FALSE(read(main).ok);
  EXPECT_EQ(messages, Messages{"cannot open config file at [" + gone + "]: [open " + gone +
                               ": no such file or directory]"});

  messages.clear();
  allowMissingConfig.setFromText("true");
  const ReadResult result = read(main);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.entries, (Entries{{"a", "1", main, 1}, {"b", "2", main, 3}}));
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ConfigReader, FetchedBodiesReadLikeFiles) {
  const std::string longValue(10000, 'x');
  bodies["http://host/conf/main.ini"] =
      "\xEF\xBB\xBF"
      "a = 1\r\n#import other.ini\n#import /etc/abs.ini\nlong = " +
      longValue;
  bodies["http://host/conf/other.ini"] = "b = 2";
  bodies["http://host/etc/abs.ini"] = "c = 3\n";
  const ReadResult result = read("http://host/conf/main.ini");
  EXPECT_TRUE(result.ok);
  // Imports in a fetched source are URLs, even when written like absolute paths.
  EXPECT_EQ(result.entries, (Entries{{"a", "1", "http://host/conf/main.ini", 1},
                                     {"b", "2", "http://host/conf/other.ini", 1},
                                     {"c", "3", "http://host/etc/abs.ini", 1},
                                     {"long", longValue, "http://host/conf/main.ini", 4}}));
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ConfigReader, FailedFetchFollowsAllowMissingConfig) {
  bodies["http://host/main.ini"] = "a = 1\n#import gone.ini\nb = 2";
  EXPECT_FALSE(read("http://host/main.ini").ok);
  EXPECT_EQ(fetched, (std::vector<std::string>{"http://host/main.ini", "http://host/gone.ini"}));

  allowMissingConfig.setFromText("true");
  const ReadResult result = read("http://host/main.ini");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.entries.size(), 2u);
  // The fetch reports its own failures; the reader adds nothing.
  EXPECT_EQ(messages, Messages{});
}

TEST_F(ConfigReader, MessagesShowNoUserInformationOfAnyUrl) {
  const struct {
    const char* what;
    std::string source;  // empty: a local file, "{S}" in the message
    std::string content;
    std::string message;
  } cases[] = {
      {"a password in the source and the chain", "https://user:secret@host/main.ini",
       "#import main.ini",
       "import recursion found for [https://user:xxxxx@host/main.ini]: "
       "[https://user:xxxxx@host/main.ini]"},
      {"a token in the source", "https://TOKEN@host/bad.ini", "novalue",
       "cannot split [novalue] at line 1 into key and value in config file "
       "[https://xxxxx@host/bad.ini]"},
      {"a URL as a line without \"=\"", "https://host/c.ini", "https://user:top/secret@other/x.ini",
       "cannot split [https://user:xxxxx@other/x.ini] at line 1 into key and value in config "
       "file [https://host/c.ini]"},
      {"a URL as a line without \"=\" in a local file", "", "a = 1\nhttps://TOKEN@other/x.ini",
       "cannot split [https://xxxxx@other/x.ini] at line 2 into key and value in config file "
       "[{S}]"},
      {"an unclosed import of a URL", "https://host/c.ini", "#import \"https://TOKEN@other/x.ini",
       "unclosed string found [\"https://xxxxx@other/x.ini] at line 1 in config file "
       "[https://host/c.ini]"},
      {"an unclosed import of a URL in a local file", "",
       "#import \"https://user:secret@other/x.ini",
       "unclosed string found [\"https://user:xxxxx@other/x.ini] at line 1 in config file [{S}]"},
      {"an unclosed value holding a URL", "https://host/c.ini",
       "config = \"https://user:top#secret@other/x.ini",
       "unclosed string found [\"https://user:xxxxx@other/x.ini] at line 1 in config file "
       "[https://host/c.ini]"},
      {"a multi-line name holding a URL", "https://host/c.ini", "https://u:secret@h/x} = 1",
       "cannot find '{' in the multiline key [https://u:xxxxx@h/x}] at line 1, file "
       "[https://host/c.ini]"},
      // In a fetched source an import without a scheme names a URL all the same.
      {"an unclosed import of a reference without a scheme", "https://host/c.ini",
       "#import \"//u:p w@other/x.ini",
       "unclosed string found [\"//u:xxxxx@other/x.ini] at line 1 in config file "
       "[https://host/c.ini]"},
      {"an unclosed value of a reference without a scheme", "https://host/c.ini",
       "x = \"//u:p@other/x.ini",
       "unclosed string found [\"//u:p@other/x.ini] at line 1 in "
       "config file [https://host/c.ini]"},
      // Resolved to a URL of another scheme, which is then opened as a local file.
      {"an import of a URL of another scheme", "https://host/c.ini",
       "#import socks5://user:secret@other/x.ini",
       "cannot open config file at [socks5://user:xxxxx@other/x.ini]: [open "
       "socks5://user:xxxxx@other/x.ini: no such file or directory]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    std::string source = c.source;
    if (source.empty()) {
      source = files.writeFile("main.ini", c.content);
    } else {
      bodies[source] = c.content;
    }
    EXPECT_FALSE(read(source).ok);
    EXPECT_EQ(messages, Messages{withSource(c.message, source)});
  }
}

// What a URL parser takes as the user information of the source is hidden whole.
TEST_F(ConfigReader, OddPasswordsOfTheSourceAreHiddenWhole) {
  for (const std::string password : {"a b", "a\tb", "a\"b", "a]b", "a[b", "a@b", "a b\"c]d@e"}) {
    SCOPED_TRACE(password);
    messages.clear();
    const std::string source = "https://user:" + password + "@host/c.ini";
    bodies[source] = "a = 1\nnovalue";
    EXPECT_FALSE(read(source).ok);
    EXPECT_EQ(messages, Messages{"cannot split [novalue] at line 2 into key and value in config "
                                 "file [https://user:xxxxx@host/c.ini]"});
  }
}

// A local path is shown as it is, however much of it looks like user information.
TEST_F(ConfigReader, MessagesShowLocalPathsAsTheyAre) {
  const struct {
    const char* what;
    std::string content;  // "{S}" stands for the source, here and in the message
    std::string message;
  } cases[] = {
      {"a line without \"=\"", "novalue",
       "cannot split [novalue] at line 1 into key and value in config file [{S}]"},
      {"an unclosed value", "x = \"//u:pw@h/y",
       "unclosed string found [\"//u:pw@h/y] at line 1 in config file [{S}]"},
      {"an unclosed import", "#import \"//u:pw@h/y",
       "unclosed string found [\"//u:pw@h/y] at line 1 in config file [{S}]"},
      {"a multi-line name", "//u:pw@h} = 1",
       "cannot find '{' in the multiline key [//u:pw@h}] at line 1, file [{S}]"},
      {"a file importing itself", "#import {S}", "import recursion found for [{S}]: [{S}]"},
      {"an import without a scheme names a local path", "#import //u:secret@h/x.ini",
       "cannot open config file at [//u:secret@h/x.ini]: [open //u:secret@h/x.ini: no such file "
       "or directory]"},
  };
  // Named with a leading "//" and the form of user information, as a user may write it.
  const std::string source = "/" + files.path("Party:2019@Home.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    files.writeFile("Party:2019@Home.ini", withSource(c.content, source));
    EXPECT_FALSE(read(source).ok);
    EXPECT_EQ(messages, Messages{withSource(c.message, source)});
  }
  messages.clear();
  EXPECT_FALSE(read("//srv/a@b/nosuch.ini").ok);
  EXPECT_EQ(messages, Messages{"cannot open config file at [//srv/a@b/nosuch.ini]: [open "
                               "//srv/a@b/nosuch.ini: no such file or directory]"});
}

TEST_F(ConfigReader, BodiesReadAlikeHoweverTheyArrive) {
  const std::string longValue(5000, 'x');
  const std::string main =
      "\xEF\xBB\xBF"
      "a = 1\r\n#import other.ini\np{,} = x\n"
      "#import /etc/abs.ini\np{,} = y\nlong = " +
      longValue;
  const Entries expected{{"a", "1", "http://host/conf/main.ini", 1},
                         {"b", "2", "http://host/conf/other.ini", 2},
                         {"c", "3", "http://host/etc/abs.ini", 1},
                         {"p", "x,y", "http://host/conf/main.ini", 3},
                         {"long", longValue, "http://host/conf/main.ini", 6}};
  // Pieces of one byte split the byte-order mark, the CR-LF and every line feed.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{4097}, main.size()}) {
    SCOPED_TRACE(size);
    messages.clear();
    piecesTaken.clear();
    streams["http://host/conf/main.ini"] = {inPieces(main, size)};
    streams["http://host/conf/other.ini"] = {inPieces("\nb = 2", size)};
    streams["http://host/etc/abs.ini"] = {inPieces("c = 3\n", size)};
    const ReadResult result = readStreamed("http://host/conf/main.ini");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.entries, expected);
    EXPECT_EQ(messages, Messages{});
  }
}

struct BreakOffCase {
  const char* what;
  bool allowMissing;
  std::map<std::string, std::string> breaking;  // URL -> body whose transfer breaks off
  std::vector<Expected> entries;                // all from http://host/main.ini
  bool ok;
  Messages messages;
};

// A body whose transfer breaks off counts as a URL that could not be fetched: what its
// lines added, its imports included, is taken back. Messages already written stay.
TEST_F(ConfigReader, ABodyThatBreaksOffAddsNothing) {
  const std::string main = "a = 1\n#import inner.ini\n#import gone.ini\nb = 2\n";
  const std::string inner = "c = 3\nd = 4\n";
  const BreakOffCase cases[] = {
      {"the source itself, not allowed",
       false,
       {{"http://host/main.ini", "a = 1\n#import inner.ini\nb = 2\n"}},
       {},
       false,
       {"broke off: http://host/main.ini"}},
      {"the source itself, allowed",
       true,
       {{"http://host/main.ini", main}},
       {},
       true,
       {"not served: http://host/gone.ini", "broke off: http://host/main.ini"}},
      {"an import and then the source, allowed",
       true,
       {{"http://host/main.ini", "a = 1\n#import inner.ini\nb = 2\n"},
        {"http://host/inner.ini", inner}},
       {},
       true,
       {"broke off: http://host/inner.ini", "broke off: http://host/main.ini"}},
      {"an import, allowed: the importing body goes on",
       true,
       {{"http://host/inner.ini", inner}},
       {{"a", "1", 1}, {"b", "2", 4}},
       true,
       {"broke off: http://host/inner.ini", "not served: http://host/gone.ini"}},
      {"an import, not allowed",
       false,
       {{"http://host/inner.ini", inner}},
       {},
       false,
       {"broke off: http://host/inner.ini"}},
  };
  for (const BreakOffCase& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    piecesTaken.clear();
    allowMissingConfig.setFromText(c.allowMissing ? "true" : "false");
    streams = {{"http://host/main.ini", {inPieces(main, 3)}},
               {"http://host/inner.ini", {inPieces(inner, 3)}}};
    for (const auto& [url, body] : c.breaking) streams[url] = {inPieces(body, 3), true};
    const ReadResult result = readStreamed("http://host/main.ini");
    EXPECT_EQ(result.ok, c.ok);
    Entries expected;
    for (const Expected& e : c.entries) {
      expected.push_back({e.name, e.value, "http://host/main.ini", e.line});
    }
    EXPECT_EQ(result.entries, expected);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(ConfigReader, ALineErrorStopsTheTransfer) {
  // The transfer would break off at its end; a reader that stops at the bad line never
  // gets there, and the line's error is the one reported.
  streams["http://host/main.ini"] = {{"a = 1\n", "broken\n", "b = 2\n", "c = 3\n"}, true};
  EXPECT_FALSE(readStreamed("http://host/main.ini").ok);
  EXPECT_EQ(messages, Messages{"cannot split [broken] at line 2 into key and value in config "
                               "file [http://host/main.ini]"});
  EXPECT_EQ(piecesTaken["http://host/main.ini"], 2u);
}

TEST_F(ConfigReader, MessagesAreWrittenAsTheyArise) {
  allowMissingConfig.setFromText("true");
  streams["http://host/main.ini"] = {{"#import gone1.ini\n", "a = 1\n", "#import gone2.ini\n"}};
  const ReadResult result = readStreamed("http://host/main.ini");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.entries, (Entries{{"a", "1", "http://host/main.ini", 2}}));
  EXPECT_EQ(messages,
            (Messages{"not served: http://host/gone1.ini", "not served: http://host/gone2.ini"}));
  // Each came while the body was still arriving, right after the line that caused it.
  ASSERT_EQ(piecesTakenAtMessage.size(), 2u);
  EXPECT_EQ(piecesTakenAtMessage[0].at("http://host/main.ini"), 1u);
  EXPECT_EQ(piecesTakenAtMessage[1].at("http://host/main.ini"), 3u);
}

// The time limit of the reads below: short, so that the cases wait it out.
constexpr std::chrono::milliseconds kTimeLimit(200);

std::string tooSlow(const std::string& source, int line) {
  return "config file [" + source + "] is too slow at line " + std::to_string(line) +
         ": a read takes at most 200 milliseconds";
}

struct FifoCase {
  const char* what;
  std::string sent;  // by the FIFO's writer, who then stays idle
  std::string main;  // the configuration, {S} standing for the FIFO; empty: the FIFO is it
  int line;          // of the FIFO, being read when the time ran out
};

// A FIFO whose writer is there but idle is waited for until the read's time is up; the
// read then fails whatever allowMissingConfig says, since the source did open. Nothing
// that was read counts.
TEST_F(ConfigReader, AFifoWhoseWriterIsIdleFailsTheReadAtItsTimeLimit) {
  const FifoCase cases[] = {
      {"the FIFO itself, nothing sent", "", "", 1},
      {"the FIFO itself, two lines sent", "a = 1\nb = 2\n", "", 3},
      {"the FIFO itself, a line and a part sent", "a = 1\nb = ", "", 2},
      {"imported", "c = 3\n", "a = 1\n\n#import {S}\nb = 2\n", 2},
  };
  for (const FifoCase& c : cases) {
    for (const char* allow : {"false", "true"}) {
      SCOPED_TRACE(std::string(c.what) + ", allowMissingConfig " + allow);
      allowMissingConfig.setFromText(allow);
      messages.clear();
      const std::string fifo = files.path("idle.fifo");
      ::unlink(fifo.c_str());
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
      // Opened for reading too, so that opening does not wait for a reader.
      const base::Descriptor writer(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(writer) << std::strerror(errno);
      ASSERT_EQ(::write(writer.get(), c.sent.data(), c.sent.size()),
                static_cast<ssize_t>(c.sent.size()));
      const std::string source =
          c.main.empty() ? fifo : files.writeFile("main.ini", withSource(c.main, fifo));
      const auto started = std::chrono::steady_clock::now();
      const ReadResult result = read(c.main.empty() ? fifo : source, {.maxTime = kTimeLimit});
      EXPECT_GE(std::chrono::steady_clock::now() - started, kTimeLimit);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.entries, Entries{});
      EXPECT_EQ(messages, Messages{tooSlow(fifo, c.line)});
    }
  }
}

// A fetch that reaches the read's deadline ends the read with the same message, whether
// it was still waiting for an answer (the first line) or in the body, in an import or in
// the source itself, and whatever allowMissingConfig says.
TEST_F(ConfigReader, AFetchAtTheDeadlineFailsTheRead) {
  const std::string main = "http://host/main.ini";
  const std::string inner = "http://host/inner.ini";
  const struct {
    const char* what;
    std::map<std::string, Stream> streams;  // what the fetch serves
    std::string url;                        // whose reading ran out of time
    int line;
  } cases[] = {
      {"no answer yet", {{main, {{}, false, true}}}, main, 1},
      {"in the body", {{main, {{"a = 1\nb = 2\nc", " = 3"}, false, true}}}, main, 3},
      {"in an import",
       {{main, {{"a = 1\n#import inner.ini\nb = 2\n"}}}, {inner, {{"c = 3\n"}, false, true}}},
       inner,
       2},
  };
  for (const auto& c : cases) {
    for (const char* allow : {"false", "true"}) {
      SCOPED_TRACE(std::string(c.what) + ", allowMissingConfig " + allow);
      allowMissingConfig.setFromText(allow);
      messages.clear();
      streams = c.streams;
      piecesTaken.clear();
      const ReadResult result = readStreamed(main, {.maxTime = kTimeLimit});
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.entries, Entries{});
      EXPECT_EQ(messages, Messages{tooSlow(c.url, c.line)});
    }
  }
}

// The limit is on the read as a whole: every fetch of one read is given the same
// deadline, the limit after the read began, however many sources came before.
TEST_F(ConfigReader, EveryFetchOfOneReadHasItsDeadline) {
  streams["http://host/main.ini"] = {{"#import a.ini\n#import b.ini\n"}};
  streams["http://host/a.ini"] = {{"#import b.ini\n"}};
  streams["http://host/b.ini"] = {{"x = 1\n"}};
  constexpr std::chrono::seconds kLimit(100);
  const auto before = base::Deadline::Clock::now();
  ASSERT_TRUE(readStreamed("http://host/main.ini", {.maxTime = kLimit}).ok);
  const auto after = base::Deadline::Clock::now();
  ASSERT_EQ(deadlines.size(), 4u);
  for (const base::Deadline& deadline : deadlines) {
    EXPECT_EQ(deadline.at(), deadlines.front().at());
  }
  EXPECT_GE(deadlines.front().at(), before + kLimit);
  EXPECT_LE(deadlines.front().at(), after + kLimit);
}

}  // namespace
}  // namespace fernhollow::config
