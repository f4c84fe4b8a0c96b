#include "config/entry_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fernhollow::config {
namespace {

// A new block is as large as everything stored before it, within these bounds, or as
// large as the entry that opens it: few blocks for a large read, little room left over
// for a small one, and never a copy of what is stored already.
constexpr std::size_t kSmallestBlock = 4 * 1024;
constexpr std::size_t kLargestBlock = 1024 * 1024;
// Four numbers of at most ten bytes each.
constexpr std::size_t kLongestHeader = 40;

// Seven bits a byte, the lowest first; the top bit says that another byte follows.
char* putNumber(char* at, std::uint64_t n) {
  while (n >= 0x80) {
    *at++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

std::uint64_t takeNumber(const char*& at) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

// A difference that may be below zero, as a number that is small when it is near zero.
std::uint64_t fromDifference(std::int64_t d) {
  return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
}

std::int64_t toDifference(std::uint64_t n) {
  return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
}

}  // namespace

std::size_t EntryList::addSource(std::string_view name) {
  sources_.emplace_back(name);
  return sources_.size() - 1;
}

char* EntryList::room(std::size_t bytes) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < bytes) {
    const std::size_t capacity =
        std::max(bytes, std::clamp(stored_, kSmallestBlock, kLargestBlock));
    // Not zeroed: only what is written becomes resident.
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  }
  Block& last = blocks_.back();
  return last.bytes.get() + last.size;
}

void EntryList::add(std::size_t source, std::string_view name, std::string_view value, int line) {
  char header[kLongestHeader];
  char* end = putNumber(header, name.size());
  end = putNumber(end, value.size());
  end = putNumber(end, fromDifference(static_cast<std::int64_t>(source) -
                                      static_cast<std::int64_t>(lastSource_)));
  end = putNumber(end, fromDifference(static_cast<std::int64_t>(line) - lastLine_));
  const auto headerSize = static_cast<std::size_t>(end - header);
  const std::size_t bytes = headerSize + name.size() + value.size();
  char* at = room(bytes);
  std::memcpy(at, header, headerSize);
  // Empty views may hold no pointer at all, which memcpy must not be given.
  if (!name.empty()) std::memcpy(at + headerSize, name.data(), name.size());
  if (!value.empty()) std::memcpy(at + headerSize + name.size(), value.data(), value.size());
  blocks_.back().size += bytes;
  stored_ += bytes;
  lastSource_ = source;
  lastLine_ = line;
  ++size_;
}

std::size_t EntryList::heldBytes() const {
  std::size_t held = 0;
  for (const Block& block : blocks_) held += block.capacity;
  for (const std::string& name : sources_) held += name.capacity();
  return held;
}

EntryList::Iterator EntryList::begin() const { return Iterator(this, 0); }

EntryList::Iterator EntryList::end() const { return Iterator(this, size_); }

EntryList::Mark EntryList::mark() const {
  return {blocks_.size(), blocks_.empty() ? 0 : blocks_.back().size,
          size_,          sources_.size(),
          stored_,        lastSource_,
          lastLine_};
}

void EntryList::takeBack(const Mark& mark) {
  blocks_.resize(mark.blocks);
  if (!blocks_.empty()) blocks_.back().size = mark.lastBlockSize;
  sources_.resize(mark.sources);
  size_ = mark.size;
  stored_ = mark.stored;
  lastSource_ = mark.lastSource;
  lastLine_ = mark.lastLine;
}

EntryList::Iterator::Iterator(const EntryList* list, std::size_t index)
    : list_(list), index_(index) {
  decode();
}

EntryList::Iterator& EntryList::Iterator::operator++() {
  ++index_;
  decode();
  return *this;
}

EntryList::Iterator EntryList::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

void EntryList::Iterator::decode() {
  if (index_ >= list_->size_) return;
  // A block holds whole entries only: one that ends here has the next in the next block.
  if (offset_ == list_->blocks_[block_].size) {
    ++block_;
    offset_ = 0;
  }
  const char* const bytes = list_->blocks_[block_].bytes.get();
  const char* at = bytes + offset_;
  const auto nameSize = static_cast<std::size_t>(takeNumber(at));
  const auto valueSize = static_cast<std::size_t>(takeNumber(at));
  source_ =
      static_cast<std::size_t>(static_cast<std::int64_t>(source_) + toDifference(takeNumber(at)));
  line_ = static_cast<int>(line_ + toDifference(takeNumber(at)));
  current_ = {std::string_view(at, nameSize), std::string_view(at + nameSize, valueSize),
              list_->sources_[source_], line_};
  offset_ = static_cast<std::size_t>(at - bytes) + nameSize + valueSize;
}

EntryList listOf(const std::vector<Entry>& entries) {
  EntryList list;
  std::size_t source = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].source != entries[i - 1].source) {
      source = list.addSource(entries[i].source);
    }
    list.add(source, entries[i].name, entries[i].value, entries[i].line);
  }
  return list;
}

}  // namespace fernhollow::config
