// A table of named options: registration, look-up, setting from text, the record of
// explicitly set options, visiting in name order and the usage text. The process has
// one (optionSet()); tests make their own. Option values may be read and written from
// several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fernhollow::options {

enum class Kind { Boolean, Text, Duration };

class Option {
 public:
  using Value = std::variant<bool, std::string, std::int64_t>;

  Option(std::string name, std::string help, Kind kind, Value initial);

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  Kind kind() const { return kind_; }
  // Text form of the value at registration; never changes.
  const std::string& defaultText() const { return defaultText_; }

  // Text form of the current value: "true"/"false", the canonical duration text, or
  // the text itself.
  std::string valueText() const;
  // The same text shared rather than copied, for a text value: it stays as it is while
  // the option is set anew, which only replaces what the option holds.
  std::shared_ptr<const std::string> sharedValueText() const;
  // Whether valueText() would be text, found without making a copy of a long value.
  bool hasValueText(std::string_view text) const;

  // Sets the value from text; false ("parse error") leaves the value as it was.
  bool setFromText(std::string_view text);

  // The value the text stands for in this option's kind, without setting it; none when
  // the kind rejects it ("parse error").
  std::optional<Value> parse(std::string_view text) const;
  void set(Value value);
  // Text form of a value of this kind, as valueText() would give it.
  static std::string textOf(const Value& value);
  // Whether textOf(value) would be text, without a copy.
  static bool hasText(const Value& value, std::string_view text);

  bool boolValue() const;
  std::string textValue() const;
  std::int64_t durationValue() const;

 private:
  // A text is held shared, so that reading a long one costs no copy.
  using Held = std::variant<bool, std::shared_ptr<const std::string>, std::int64_t>;
  static Held held(Value value);

  const std::string name_;
  const std::string help_;
  const Kind kind_;
  std::string defaultText_;
  mutable std::mutex mutex_;
  Held value_;
};

// Handles kept by the code that registered an option; get() needs one that was
// registered.
struct BoolOption {
  Option* option = nullptr;
  bool get() const { return option->boolValue(); }
};
struct TextOption {
  Option* option = nullptr;
  std::string get() const { return option->textValue(); }
  std::shared_ptr<const std::string> shared() const { return option->sharedValueText(); }
};
struct DurationOption {
  Option* option = nullptr;
  std::int64_t get() const { return option->durationValue(); }
};

class OptionSet {
 public:
  // The first element of the argument vector, exactly as given.
  void setProgramName(std::string name);
  std::string programName() const;

  // A name registered twice writes "<program> flag redefined: <name>" to standard
  // error and ends the process with status 2.
  BoolOption registerBool(std::string name, bool value, std::string help);
  TextOption registerText(std::string name, std::string value, std::string help);
  DurationOption registerDuration(std::string name, std::int64_t value, std::string help);

  Option* lookup(std::string_view name) const;

  // Sets from text and, on success, enters the name in the record of explicitly set
  // options. False when the name is unknown or the value is rejected.
  bool setByName(std::string_view name, std::string_view text);
  bool isExplicitlySet(std::string_view name) const;

  // Puts every given value in place at once: a reader that uses readTogether sees
  // either all of them or none.
  void setTogether(std::vector<std::pair<Option*, Option::Value>> values);

  // Runs fn, which reads option values, while no setTogether is half done, so that the
  // values it reads belong to one version of the configuration.
  template <typename Fn>
  auto readTogether(Fn&& fn) const {
    std::shared_lock lock(versionMutex_);
    return fn();
  }

  // In ascending byte order of the names.
  void visitAll(const std::function<void(Option&)>& fn) const;
  void visitExplicitlySet(const std::function<void(Option&)>& fn) const;

  // "Usage of <program>:" and two lines per option, each line ended by a line feed.
  std::string usageText() const;

 private:
  Option& add(std::unique_ptr<Option> option);

  mutable std::mutex mutex_;  // guards programName_, options_ and explicitlySet_
  // Held exclusively while a group of values is put in place, shared by readers of
  // several values; single values are whole by their own lock.
  mutable std::shared_mutex versionMutex_;
  std::string programName_;
  std::map<std::string, std::unique_ptr<Option>, std::less<>> options_;
  std::set<std::string, std::less<>> explicitlySet_;
};

// The one option set of the process; never destroyed.
OptionSet& optionSet();

}  // namespace fernhollow::options
