/*
 * Keeps the named options of a program, turns text into typed values and back, and builds the
 * usage text. Registration hands out handles that point straight at the Option objects owned by
 * the table, so reading a value through a handle never touches the table's lock. Setting by name
 * looks the option up, parses the text for its kind, swaps the value in under the option's own
 * lock and then records the name. A separate version lock lets a group of values change as one for
 * readers that take it too.
 */
#include "options/option_set.h"

#include <errno.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/quote.h"
#include "options/duration.h"

namespace fernhollow::options {
namespace {

// Matching is exact: "tRUE", "yes", an empty text or one with surrounding spaces gives nullopt.
std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// These must equal what Option::textOf gives for false, an empty text and 0 nanoseconds, because
// usageText compares them with the default text to decide whether to show it.
std::string_view zeroText(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return "false";
    case Kind::Text:
      return "";
    case Kind::Duration:
      return "0s";
  }
  return "";
}

// The leading space belongs to the word, since usageText appends it directly to the name; a
// boolean adds nothing.
std::string_view typeWord(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return " string";
    case Kind::Duration:
      return " duration";
    case Kind::Boolean:
      break;
  }
  return "";
}

// Options are registered before main, when no argument vector has been handed over
// yet; glibc already knows argv[0] then.
std::string nameForMessages(const std::string& programName) {
  // With neither name known the empty string is returned, as a std::string must not be built from
  // a null pointer.
  if (!programName.empty() || program_invocation_name == nullptr) return programName;
  return program_invocation_name;
}

}  // namespace

// Members are initialised in the order the class declares them, so defaultText_ is taken from
// initial before value_ moves it away; declaring value_ first would break this. The type held by
// initial must match kind, because the typed getters rely on it.
Option::Option(std::string name, std::string help, Kind kind, Value initial)
    : name_(std::move(name)),
      help_(std::move(help)),
      kind_(kind),
      defaultText_(textOf(initial)),
      value_(held(std::move(initial))) {}

Option::Held Option::held(Value value) {
  if (bool* b = std::get_if<bool>(&value)) return *b;
  if (std::string* s = std::get_if<std::string>(&value)) {
    // The text moves into its shared place, not copied.
    return std::make_shared<const std::string>(std::move(*s));
  }
  return std::get<std::int64_t>(value);
}

// A duration comes out in canonical form, so 90 minutes gives "1h30m0s" however it was written.
std::string Option::textOf(const Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  return formatDuration(std::get<std::int64_t>(value));
}

// The comparison is with canonical text: a duration of 90 minutes matches "1h30m0s" but not "90m".
bool Option::hasText(const Value& value, std::string_view text) {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s == text;
  return textOf(value) == text;
}

// The copy is made after the lock is released; the temporary shared pointer keeps the text alive
// even if another thread sets the option meanwhile.
std::string Option::valueText() const { return *sharedValueText(); }

std::shared_ptr<const std::string> Option::sharedValueText() const {
  std::lock_guard lock(mutex_);
  if (const auto* text = std::get_if<std::shared_ptr<const std::string>>(&value_)) return *text;
  if (const bool* b = std::get_if<bool>(&value_))
    return std::make_shared<const std::string>(textOf(*b));
  return std::make_shared<const std::string>(textOf(std::get<std::int64_t>(value_)));
}

bool Option::hasValueText(std::string_view text) const {
  std::unique_lock lock(mutex_);
  if (const auto* held = std::get_if<std::shared_ptr<const std::string>>(&value_)) {
    return **held == text;
  }
  // valueText takes the same mutex, which is not recursive, so keeping it here would deadlock.
  lock.unlock();
  return valueText() == text;
}

// Needs no lock, as it reads only the constant kind_. A text option accepts any text, the empty
// one included.
std::optional<Option::Value> Option::parse(std::string_view text) const {
  switch (kind_) {
    case Kind::Boolean:
      if (const auto b = parseBool(text)) return Value(*b);
      return std::nullopt;
    case Kind::Text:
      return Value(std::string(text));
    case Kind::Duration:
      if (const auto d = parseDuration(text)) return Value(*d);
      return std::nullopt;
  }
  return std::nullopt;
}

void Option::set(Value value) {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the old value
  // swapped into it outlives the lock. Any allocation for the new text is also done before
  // locking.
  Held replacement = held(std::move(value));
  std::lock_guard lock(mutex_);
  value_.swap(replacement);
  // The value replaced is let go once the lock is released: freeing a long text does not
  // hold up the readers.
}

bool Option::setFromText(std::string_view text) {
  std::optional<Value> parsed = parse(text);
  if (!parsed) return false;
  set(std::move(*parsed));
  return true;
}

// This getter and the two below throw std::bad_variant_access when the option holds another type;
// the handles from the register functions pair each kind with its getter.
bool Option::boolValue() const {
  std::lock_guard lock(mutex_);
  return std::get<bool>(value_);
}

// The text is copied while the lock is held; for long texts sharedValueText copies only a pointer.
std::string Option::textValue() const {
  std::lock_guard lock(mutex_);
  return *std::get<std::shared_ptr<const std::string>>(value_);
}

std::int64_t Option::durationValue() const {
  std::lock_guard lock(mutex_);
  return std::get<std::int64_t>(value_);
}

void OptionSet::setProgramName(std::string name) {
  std::lock_guard lock(mutex_);
  programName_ = std::move(name);
}

std::string OptionSet::programName() const {
  std::lock_guard lock(mutex_);
  return programName_;
}

// The pointer in the handle stays valid as the table grows, because the map owns each Option
// through a unique_ptr and the object itself does not move.
BoolOption OptionSet::registerBool(std::string name, bool value, std::string help) {
  return {&add(std::make_unique<Option>(std::move(name), std::move(help), Kind::Boolean, value))};
}

TextOption OptionSet::registerText(std::string name, std::string value, std::string help) {
  return {&add(
      std::make_unique<Option>(std::move(name), std::move(help), Kind::Text, std::move(value)))};
}

DurationOption OptionSet::registerDuration(std::string name, std::int64_t value, std::string help) {
  return {&add(std::make_unique<Option>(std::move(name), std::move(help), Kind::Duration, value))};
}

Option& OptionSet::add(std::unique_ptr<Option> option) {
  std::unique_lock lock(mutex_);
  // Claims the name with a null pointer that is filled in below under the same lock, so no other
  // thread can find the empty entry.
  auto [it, inserted] = options_.try_emplace(option->name(), nullptr);
  if (!inserted) {
    // A name registered twice is a programming error; nothing could run correctly.
    const std::string message =
        nameForMessages(programName_) + " flag redefined: " + option->name() + "\n";
    // The message reads programName_ and so is built under the lock, which is then released so
    // that the write and the exit do not run while holding it.
    lock.unlock();
    base::writeAll(2, message);
    base::exitProcess(2);
  }
  it->second = std::move(option);
  return *it->second;
}

// The pointer may be used after the lock is gone, since entries are not erased while the set
// lives. An unknown name gives null.
Option* OptionSet::lookup(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = options_.find(name);
  return it == options_.end() ? nullptr : it->second.get();
}

// The value is in place before the name is recorded, so another thread can briefly see the new
// value while isExplicitlySet is still false. A rejected text leaves an earlier record untouched.
bool OptionSet::setByName(std::string_view name, std::string_view text) {
  Option* option = lookup(name);
  if (option == nullptr || !option->setFromText(text)) return false;
  std::lock_guard lock(mutex_);
  explicitlySet_.emplace(name);
  return true;
}

// Waits until running readTogether calls finish, so calling it from inside one would deadlock.
// Getters used outside readTogether do not take this lock and may see the group half applied. The
// names are not entered as explicitly set.
void OptionSet::setTogether(std::vector<std::pair<Option*, Option::Value>> values) {
  std::unique_lock lock(versionMutex_);
  for (auto& [option, value] : values) option->set(std::move(value));
}

bool OptionSet::isExplicitlySet(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return explicitlySet_.find(name) != explicitlySet_.end();
}

// Both visits collect the options first and call fn without the lock held, so that fn
// may use the set itself (look up, set by name) without deadlocking.
void OptionSet::visitAll(const std::function<void(Option&)>& fn) const {
  std::vector<Option*> all;
  {
    std::lock_guard lock(mutex_);
    all.reserve(options_.size());
    for (const auto& [name, option] : options_) all.push_back(option.get());
  }
  for (Option* option : all) fn(*option);
}

void OptionSet::visitExplicitlySet(const std::function<void(Option&)>& fn) const {
  std::vector<Option*> set;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& name : explicitlySet_) {
      const auto it = options_.find(name);
      if (it != options_.end()) set.push_back(it->second.get());
    }
  }
  for (Option* option : set) fn(*option);
}

std::string OptionSet::usageText() const {
  std::string out = "Usage of " + programName() + ":\n";
  visitAll([&out](Option& option) {
    out.append("  -").append(option.name()).append(typeWord(option.kind())).append("\n");
    out.append("    \t").append(option.help());
    const std::string& defaultText = option.defaultText();
    // A duration defaulting to 0 has the text "0s" and prints no default, while one of 90 seconds
    // ends in "(default 1m30s)".
    if (defaultText != zeroText(option.kind())) {
      out.append(" (default ");
      if (option.kind() == Kind::Text) {
        base::appendQuoted(out, defaultText);
      } else {
        out.append(defaultText);
      }
      out.append(")");
    }
    out.append("\n");
  });
  return out;
}

// The set is created on the first call, and the language makes that initialisation thread-safe, so
// options can be registered from static initialisers in whatever order they run.
OptionSet& optionSet() {
  // Never destroyed: threads may still read options while the process ends.
  static OptionSet* set = new OptionSet;
  return *set;
}

}  // namespace fernhollow::options
