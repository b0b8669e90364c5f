#pragma once
// A list that grows in blocks of 4,096 entries and never moves an entry: a
// walk of a million files appends to it without copying what it holds, and
// reaching entry n costs one look into a short table of blocks (a deque's
// blocks of 512 bytes would make that table as long as the list's tenth).
#include <cstddef>
#include <memory>
#include <vector>

namespace btrfs {

template <class T>
class TChunkedList {
 public:
  static constexpr size_t kBlock = 4096;
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  T& operator[](size_t n) { return FBlocks[n / kBlock][n % kBlock]; }
  const T& operator[](size_t n) const { return FBlocks[n / kBlock][n % kBlock]; }
  T& back() { return (*this)[FCount - 1]; }
  T& emplace_back() {
    if (FCount == FBlocks.size() * kBlock) FBlocks.push_back(std::make_unique<T[]>(kBlock));
    return (*this)[FCount++];
  }
  void push_back(T v) { emplace_back() = std::move(v); }
  // The last entry is reset to a fresh one; its block stays for the next.
  void pop_back() { (*this)[--FCount] = T(); }

 private:
  std::vector<std::unique_ptr<T[]>> FBlocks;
  size_t FCount = 0;
};

}  // namespace btrfs
