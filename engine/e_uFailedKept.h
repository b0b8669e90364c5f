#pragma once
// Puts a count of failed sectors back as it was, whatever happens in
// between: for reads of a map or a record that are no loss of the file the
// caller is reading (the file's own reads count what it lost).

#include <cstdint>

class TFailedTotalKept {
 public:
  explicit TFailedTotalKept(int64_t* total) : total_(total), before_(total ? *total : 0) {}
  ~TFailedTotalKept() {
    if (total_) *total_ = before_;
  }
  TFailedTotalKept(const TFailedTotalKept&) = delete;
  TFailedTotalKept& operator=(const TFailedTotalKept&) = delete;

 private:
  int64_t* total_;
  int64_t before_;
};
