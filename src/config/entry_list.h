// The entries that a read of the configuration yields, in order, held packed: each one
// as its name and its value one after the other in blocks of bytes, behind a header of
// a few bytes, and each source's name once. However short the lines, what a read holds
// stays close to the text it took in; three strings per entry cost a hundred bytes and
// more even for a line of four ("a=1" and its line feed).
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::config {

// One entry, as a list hands it out: views into the list, valid while it lives and is
// not taken back past the entry.
struct Entry {
  std::string_view name;
  std::string_view value;
  std::string_view source;  // the source, as resolved, that holds the line
  int line = 0;             // for a multi-line value: the line of its first part
};

class EntryList {
 public:
  class Iterator;

  // Where the list stood at a moment, so that what was added since can be taken back.
  struct Mark {
    std::size_t blocks = 0;
    std::size_t lastBlockSize = 0;
    std::size_t size = 0;
    std::size_t sources = 0;
    std::size_t stored = 0;
    std::size_t lastSource = 0;
    int lastLine = 0;
  };

  EntryList() = default;
  EntryList(EntryList&&) noexcept = default;
  EntryList& operator=(EntryList&&) noexcept = default;
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;

  // A source that entries are then added for: its number for add(). Its name is kept
  // once, however many entries name it.
  std::size_t addSource(std::string_view name);
  // The texts are copied in.
  void add(std::size_t source, std::string_view name, std::string_view value, int line);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes that the blocks and the names take, room not yet used included.
  std::size_t heldBytes() const;
  Iterator begin() const;
  Iterator end() const;

  Mark mark() const;
  // Drops every entry and source added after the mark was taken.
  void takeBack(const Mark& mark);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

  // Room for `bytes` more at the end of the last block, in a new block if need be.
  char* room(std::size_t bytes);

  std::vector<Block> blocks_;
  std::deque<std::string> sources_;  // a deque: the names never move once added
  std::size_t size_ = 0;
  std::size_t stored_ = 0;  // bytes in all blocks together
  // Of the last entry added: each header holds the differences, mostly 0 and 1.
  std::size_t lastSource_ = 0;
  int lastLine_ = 0;
};

// Goes through the entries in order; only forwards.
class EntryList::Iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  Iterator() = default;

  const Entry& operator*() const { return current_; }
  const Entry* operator->() const { return &current_; }
  Iterator& operator++();
  Iterator operator++(int);
  bool operator==(const Iterator& other) const { return index_ == other.index_; }

 private:
  friend class EntryList;
  Iterator(const EntryList* list, std::size_t index);
  void decode();

  const EntryList* list_ = nullptr;
  std::size_t index_ = 0;
  std::size_t block_ = 0;
  std::size_t offset_ = 0;  // in the block, of the next entry's header
  std::size_t source_ = 0;
  int line_ = 0;
  Entry current_;
};

// A list of the given entries, in order; for lists written out by hand.
EntryList listOf(const std::vector<Entry>& entries);

}  // namespace fernhollow::config
