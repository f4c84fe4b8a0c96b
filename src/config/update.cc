#include "config/update.h"

#include <mutex>

#include "config/entries.h"
#include "config/http/fetch.h"
#include "config/logger.h"
#include "config/source.h"

namespace fernhollow::config {
namespace {

void send(const Report& report, const std::string& message) {
  if (report) report(message);
}

}  // namespace

ApplyResult update(const UpdateContext& context) {
  // The import chain and the changed options belong to one read: re-reads started by
  // two threads at once run one after the other.
  static std::mutex readMutex;
  const std::lock_guard lock(readMutex);

  if (context.set == nullptr || context.config == nullptr) return {true, {}};
  const SourceResult found = findSource(context.config->textValue(), context.set->programName());
  if (!found.source) {
    send(context.report, found.message);
    return {};
  }
  if (found.source->empty()) return {true, {}};
  const ReadHooks hooks{context.allowMissingConfig, context.report, context.fetch};
  const ReadResult read = readEntries(*found.source, hooks);
  if (!read.ok) return {};
  return applyEntries(*context.set, read.entries, context.allowUnknownFlags, context.report);
}

ApplyResult updateProcessOptions() {
  options::OptionSet& set = options::optionSet();
  UpdateContext context;
  context.set = &set;
  context.config = set.lookup("config");
  context.allowMissingConfig = set.lookup("allowMissingConfig");
  context.allowUnknownFlags = set.lookup("allowUnknownFlags");
  context.report = logMessage;
  context.fetch = http::fetchUrl;
  return update(context);
}

}  // namespace fernhollow::config
