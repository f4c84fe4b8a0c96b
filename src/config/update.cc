#include "config/update.h"

#include <mutex>
#include <utility>

#include "config/entries.h"
#include "config/source.h"

namespace fernhollow::config {

ApplyResult update(const UpdateContext& context) {
  // The import chain and the changed options belong to one read: re-reads started by
  // two threads at once run one after the other.
  static std::mutex readMutex;
  const std::lock_guard lock(readMutex);

  const Options& own = context.options;
  if (context.set == nullptr || own.config.option == nullptr) return {true, {}};
  const SourceResult found = findSource(own.config.get(), context.set->programName());
  if (!found.source) {
    send(context.report, found.message);
    return {};
  }
  if (found.source->empty()) return {true, {}};
  const ReadHooks hooks{own.allowMissingConfig, context.report, context.fetch};
  ReadResult read = readEntries(*found.source, hooks);
  if (!read.ok) return {};
  return applyEntries(*context.set, std::move(read.entries), own.allowUnknownFlags, context.report);
}

}  // namespace fernhollow::config
