// A list of paths that only grows: appended one after the other, read back by position.
//
// The paths are packed into large blocks, each behind its length and followed by a NUL,
// so a list of a million paths costs a few dozen allocations instead of a million and
// about half the memory of one string object per path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace fernhollow::app {

class PathList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const PathList* list, std::size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const PathList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  PathList() = default;
  PathList(std::initializer_list<std::string_view> paths);

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  void push_back(std::string_view path) { push_back(path, {}); }
  // Appends the path made of the two parts, one after the other.
  void push_back(std::string_view head, std::string_view tail);

  // The path at index; its data() is followed by a NUL.
  std::string_view operator[](std::size_t index) const {
    const char* record = records_[index];
    std::uint32_t length;
    std::memcpy(&length, record, sizeof length);
    return {record + sizeof length, length};
  }

  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockLeft_ = 0;  // room left in the last block
  char* blockNext_ = nullptr;
  std::vector<const char*> records_;
};

}  // namespace fernhollow::app
