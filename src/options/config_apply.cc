#include "options/config_apply.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "options/config_source.h"
#include "options/url.h"

namespace fernhollow::options {
namespace {

// A value the read will put in place, if it succeeds.
struct Staged {
  Option* option;
  Option::Value value;
  std::string before;  // the value text from before the read
};

void send(const ConfigReport& report, const std::string& message) {
  if (report) report(message);
}

}  // namespace

ApplyResult applyConfigEntries(OptionSet& set, const std::vector<ConfigEntry>& entries,
                               const Option* allowUnknownFlags, const ConfigReport& report) {
  // Nothing is set while the entries are gone through: the values are gathered here and
  // put in place together at the end, so that a read that fails never shows, not even
  // for an instant, and no reader sees half of a read.
  bool failed = false;
  std::map<std::string, Staged, std::less<>> staged;
  const auto textNow = [&staged](const Option& option) {
    const auto it = staged.find(option.name());
    return it == staged.end() ? option.valueText() : Option::textOf(it->second.value);
  };
  for (const ConfigEntry& entry : entries) {
    const std::string where = std::to_string(entry.line) + "] of file [" + redactUrl(entry.source);
    Option* option = set.lookup(entry.name);
    if (option == nullptr) {
      send(report, "unknown flag name=[" + entry.name + "] found at line [" + where + "]");
      // Per entry, as this read has it so far: an earlier line may have switched it on.
      if (allowUnknownFlags == nullptr || textNow(*allowUnknownFlags) != "true") failed = true;
      continue;
    }
    // The command line wins over the configuration, silently.
    if (set.isExplicitlySet(entry.name)) continue;
    if (textNow(*option) == entry.value) continue;
    std::optional<Option::Value> value = option->parse(entry.value);
    if (!value) {
      send(report, "error when parsing flag [" + entry.name + "] value [" + entry.value +
                       "] at line [" + where + "]: [parse error]");
      failed = true;
      continue;
    }
    const auto [it, first] = staged.try_emplace(entry.name, Staged{option, {}, {}});
    if (first) it->second.before = option->valueText();
    it->second.value = std::move(*value);
  }

  ApplyResult result;
  if (failed) return result;
  result.ok = true;
  std::vector<std::pair<Option*, Option::Value>> values;
  for (auto& [name, change] : staged) {
    // A value that reads the same in text ("1" for a true boolean) is no change.
    std::string after = Option::textOf(change.value);
    if (after == change.before) continue;
    result.changed.emplace(name, std::move(after));
    values.emplace_back(change.option, std::move(change.value));
  }
  set.setTogether(std::move(values));
  return result;
}

ApplyResult readAndApply(const ConfigContext& context) {
  // The import chain and the changed options belong to one read: re-reads started by
  // two threads at once run one after the other.
  static std::mutex readMutex;
  const std::lock_guard lock(readMutex);

  if (context.set == nullptr || context.config == nullptr) return {true, {}};
  const SourceResult found =
      findConfigSource(context.config->textValue(), context.set->programName());
  if (!found.source) {
    send(context.report, found.message);
    return {};
  }
  if (found.source->empty()) return {true, {}};
  const ReaderHooks hooks{context.allowMissingConfig, context.report, context.fetch};
  const ReadResult read = readConfigSource(*found.source, hooks);
  if (!read.ok) return {};
  return applyConfigEntries(*context.set, read.entries, context.allowUnknownFlags, context.report);
}

}  // namespace fernhollow::options
