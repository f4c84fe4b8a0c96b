/*
 * Packs paths into blocks that stay where they are as the list grows, so pointers to records
 * remain valid.
 */
#include "app/tree/path_list.h"

#include <algorithm>

namespace fernhollow::app {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

}  // namespace

PathList::PathList(std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) push_back(path);
}

void PathList::push_back(std::string_view head, std::string_view tail) {
  const std::size_t size = head.size() + tail.size();
  const auto length = static_cast<std::uint32_t>(size);
  const std::size_t needed = sizeof length + size + 1;
  if (needed > blockLeft_) {
    // A record never spans two blocks; a path of 3 MiB gets a block of exactly 3145733 bytes.
    const std::size_t blockSize = std::max(kBlockSize, needed);
    blocks_.emplace_back(new char[blockSize]);
    blockNext_ = blocks_.back().get();
    blockLeft_ = blockSize;
  }
  char* record = blockNext_;
  // Records follow each other without padding, so the length may lie unaligned and is copied
  // bytewise.
  std::memcpy(record, &length, sizeof length);
  char* text = record + sizeof length;
  if (!head.empty()) std::memcpy(text, head.data(), head.size());
  if (!tail.empty()) std::memcpy(text + head.size(), tail.data(), tail.size());
  text[size] = '\0';
  blockNext_ += needed;
  blockLeft_ -= needed;
  records_.push_back(record);
}

}  // namespace fernhollow::app
