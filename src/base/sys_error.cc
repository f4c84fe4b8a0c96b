#include "base/sys_error.h"

#include <string.h>

#include "base/ascii.h"

namespace fernhollow::base {

std::string errnoText(int err) {
  // strerrordesc_np gives the plain description, without "Unknown error N" filling in
  // for numbers that have none, and does not depend on the locale.
  const char* description = strerrordesc_np(err);
  if (description == nullptr || *description == '\0') return "errno " + std::to_string(err);
  std::string text(description);
  text[0] = asciiLower(text[0]);
  return text;
}

std::string FsError::text() const {
  std::string out;
  out.reserve(op.size() + path.size() + 40);
  out.append(op).append(" ").append(path).append(": ").append(errnoText(err));
  return out;
}

}  // namespace fernhollow::base
