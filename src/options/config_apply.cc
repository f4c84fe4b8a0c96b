#include "options/config_apply.h"

#include <mutex>
#include <utility>

#include "options/config_source.h"
#include "options/url.h"

namespace fernhollow::options {
namespace {

struct Change {
  Option* option;
  std::string before;  // the value text from before the read
};

void send(const ConfigReport& report, const std::string& message) {
  if (report) report(message);
}

}  // namespace

ApplyResult applyConfigEntries(OptionSet& set, const std::vector<ConfigEntry>& entries,
                               const Option* allowUnknownFlags, const ConfigReport& report) {
  bool failed = false;
  std::map<std::string, Change> changes;
  for (const ConfigEntry& entry : entries) {
    const std::string where = std::to_string(entry.line) + "] of file [" + redactUrl(entry.source);
    Option* option = set.lookup(entry.name);
    if (option == nullptr) {
      send(report, "unknown flag name=[" + entry.name + "] found at line [" + where + "]");
      // Read per entry: an earlier line of the same read may have switched it on.
      if (allowUnknownFlags == nullptr || !allowUnknownFlags->boolValue()) failed = true;
      continue;
    }
    // The command line wins over the configuration, silently.
    if (set.isExplicitlySet(entry.name)) continue;
    const std::string before = option->valueText();
    if (before == entry.value) continue;
    if (!option->setFromText(entry.value)) {
      send(report, "error when parsing flag [" + entry.name + "] value [" + entry.value +
                       "] at line [" + where + "]: [parse error]");
      failed = true;
      continue;
    }
    // A value that reads the same in text ("1" for a true boolean) is no change.
    if (option->valueText() != before) changes.try_emplace(entry.name, Change{option, before});
  }

  ApplyResult result;
  if (failed) {
    // Restored from text, not by name: the record of explicitly set options must stay
    // as the command line left it, or later re-reads could no longer fill the option.
    for (auto& [name, change] : changes) change.option->setFromText(change.before);
    return result;
  }
  result.ok = true;
  for (auto& [name, change] : changes) result.changed.emplace(name, change.option->valueText());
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
