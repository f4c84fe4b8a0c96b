#include "config/apply.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/piece_output.h"
#include "base/url_redaction.h"
#include "config/http/url.h"

namespace fernhollow::config {
namespace {

// A value the read will put in place, if it succeeds.
struct Staged {
  options::Option* option;
  options::Option::Value value;
};

}  // namespace

ApplyResult applyEntries(options::OptionSet& set, EntryList entries,
                         options::BoolOption allowUnknownFlags, const Report& report) {
  // Nothing is set while the entries are gone through: the values are gathered here and
  // put in place together at the end, so that a read that fails never shows, not even
  // for an instant, and no reader sees half of a read.
  bool failed = false;
  std::map<std::string, Staged, std::less<>> staged;
  // Compared where the value stands, never copied: a value can be as long as the read.
  const auto hasTextNow = [&staged](const options::Option& option, std::string_view text) {
    const auto it = staged.find(option.name());
    return it == staged.end() ? option.hasValueText(text)
                              : options::Option::hasText(it->second.value, text);
  };
  for (const Entry& entry : entries) {
    // Written only into a message: most entries need none. A name or a value may be a
    // URL, the source may be one: each is shown on its own, a local path as it is, and
    // in pieces as the message goes out: any of them may be as long as the read.
    const auto where = [&entry](base::PieceOutput& out) {
      out.append(std::to_string(entry.line));
      out.append("] of file [");
      http::writeShownSource(out, entry.source);
    };
    options::Option* option = set.lookup(entry.name);
    if (option == nullptr) {
      send(report, [&entry, &where](base::PieceOutput& out) {
        out.append("unknown flag name=[");
        base::writeRedacted(out, entry.name);
        out.append("] found at line [");
        where(out);
        out.append("]");
      });
      // Per entry, as this read has it so far: an earlier line may have switched it on.
      if (allowUnknownFlags.option == nullptr || !hasTextNow(*allowUnknownFlags.option, "true")) {
        failed = true;
      }
      continue;
    }
    // The command line wins over the configuration, silently.
    if (set.isExplicitlySet(entry.name)) continue;
    if (hasTextNow(*option, entry.value)) continue;
    std::optional<options::Option::Value> value = option->parse(entry.value);
    if (!value) {
      send(report, [&entry, &where](base::PieceOutput& out) {
        out.append("error when parsing flag [");
        out.append(entry.name);
        out.append("] value [");
        base::writeRedacted(out, entry.value);
        out.append("] at line [");
        where(out);
        out.append("]: [parse error]");
      });
      failed = true;
      continue;
    }
    staged.insert_or_assign(std::string(entry.name), Staged{option, std::move(*value)});
  }

  // Every value is staged or reported by now.
  entries = EntryList();
  ApplyResult result;
  if (failed) return result;
  result.ok = true;
  std::vector<std::pair<options::Option*, options::Option::Value>> values;
  for (auto& [name, change] : staged) {
    // A value that reads the same in text ("1" for a true boolean) is no change. Until
    // the values are put in place below, each option still holds its value from before
    // the read: only reads set options, one at a time.
    std::string after = options::Option::textOf(change.value);
    if (change.option->hasValueText(after)) continue;
    result.changed.emplace(name, std::move(after));
    values.emplace_back(change.option, std::move(change.value));
  }
  set.setTogether(std::move(values));
  return result;
}

}  // namespace fernhollow::config
