/*
 * Turns a `config` value or an import reference into a source name, with findSource settling the
 * empty and "./" values itself and passing the rest to combineReference with the program's name as
 * base.
 */
#include "config/source.h"

#include <utility>

#include "base/path.h"
#include "config/http/url.h"

namespace fernhollow::config {

SourceResult combineReference(std::string_view base, std::string_view reference) {
  if (http::isUrl(base)) {
    http::UrlResolution resolved = http::resolveUrlReference(base, reference);
    return {std::move(resolved.url), std::move(resolved.message)};
  }
  if (reference.empty() || reference.front() == '/' || http::isUrl(reference)) {
    return {std::string(reference), {}};
  }
  return {base::joinPath(base::dirName(base), reference), {}};
}

SourceResult findSource(std::string_view configValue, std::string_view programName) {
  // Empty means no configuration, whatever the program's name looks like.
  if (configValue.empty()) return {std::string(), {}};
  // Must come before the join, which would move "./photos.ini" to /opt/tools/photos.ini for
  // /opt/tools/Fernhollow.
  if (configValue.starts_with("./")) return {std::string(configValue), {}};
  return combineReference(programName, configValue);
}

}  // namespace fernhollow::config
