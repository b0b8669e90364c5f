#pragma once
// A list whose records never move once added: storage comes in fixed-size
// chunks, and growing adds a chunk instead of copying every record into a
// buffer twice the size. A million found files grew through a doubling
// vector by moving a quarter of a gigabyte into fresh pages at each step and
// kept up to half of the last buffer unused; here the unused room is at most
// one chunk, and a chunk's pages are touched only as records fill them.
//
// It answers the vector's questions (operator[], at, size, empty, back,
// begin/end as random-access iterators, push_back, emplace_back, resize,
// reserve, clear), so code written against the vector keeps compiling.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

template <class T, unsigned ChunkShift = 12>
class TStableList {
 public:
  static constexpr size_t kChunk = size_t{1} << ChunkShift;
  static constexpr size_t kMask = kChunk - 1;

  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;
    using Owner = std::conditional_t<Const, const TStableList*, TStableList*>;

    Iter() = default;
    Iter(Owner o, size_t i) : o_(o), i_(i) {}
    operator Iter<true>() const { return Iter<true>(o_, i_); }  // NOLINT: as the vector's

    reference operator*() const { return (*o_)[i_]; }
    pointer operator->() const { return &(*o_)[i_]; }
    reference operator[](difference_type n) const { return (*o_)[i_ + static_cast<size_t>(n)]; }
    Iter& operator++() { ++i_; return *this; }
    Iter operator++(int) { Iter t = *this; ++i_; return t; }
    Iter& operator--() { --i_; return *this; }
    Iter operator--(int) { Iter t = *this; --i_; return t; }
    Iter& operator+=(difference_type n) { i_ += static_cast<size_t>(n); return *this; }
    Iter& operator-=(difference_type n) { i_ -= static_cast<size_t>(n); return *this; }
    friend Iter operator+(Iter a, difference_type n) { return a += n; }
    friend Iter operator+(difference_type n, Iter a) { return a += n; }
    friend Iter operator-(Iter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.i_ <=> b.i_; }
    size_t index() const { return i_; }

   private:
    Owner o_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  TStableList() = default;
  TStableList(const TStableList& o) {
    try {
      reserve(o.size());
      for (const T& v : o) push_back(v);
    } catch (const std::exception&) {
      clear();
      throw;
    }
  }
  TStableList(TStableList&& o) noexcept { swap(o); }
  TStableList& operator=(const TStableList& o) {
    if (this != &o) {
      TStableList t(o);
      swap(t);
    }
    return *this;
  }
  TStableList& operator=(TStableList&& o) noexcept {
    if (this != &o) {
      clear();
      swap(o);
    }
    return *this;
  }
  // Taking a plain vector's records (a reader's results, a filtered copy).
  TStableList& operator=(std::vector<T>&& v) {
    clear();
    reserve(v.size());
    for (T& x : v) push_back(std::move(x));
    v.clear();
    return *this;
  }
  ~TStableList() { clear(); }

  void swap(TStableList& o) noexcept {
    chunks_.swap(o.chunks_);
    std::swap(size_, o.size_);
    // Both lists now hold other records than before.
    ++epoch_;
    ++o.epoch_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return chunks_.size() * kChunk; }
  static constexpr size_t max_size() { return static_cast<size_t>(PTRDIFF_MAX) / sizeof(T); }

  T& operator[](size_t i) { return Slot(i); }
  const T& operator[](size_t i) const { return const_cast<TStableList*>(this)->Slot(i); }
  T& at(size_t i) {
    if (i >= size_) throw std::out_of_range("TStableList::at");
    return Slot(i);
  }
  const T& at(size_t i) const {
    if (i >= size_) throw std::out_of_range("TStableList::at");
    return (*this)[i];
  }
  T& front() { return Slot(0); }
  const T& front() const { return (*this)[0]; }
  T& back() { return Slot(size_ - 1); }
  const T& back() const { return (*this)[size_ - 1]; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // Only the chunk table is reserved: the chunks themselves come as records
  // arrive, so a generous guess costs nothing but pointers.
  void reserve(size_t n) { chunks_.reserve((n + kMask) >> ChunkShift); }

  template <class... A>
  T& emplace_back(A&&... args) {
    if (size_ == capacity()) AddChunk();
    T* p = ::new (static_cast<void*>(&Slot(size_))) T(std::forward<A>(args)...);
    ++size_;
    return *p;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void pop_back() {
    if (size_ == 0) return;
    Slot(size_ - 1).~T();
    --size_;
    ++epoch_;
  }
  // Records after the erased ones move down, as in a vector; the erased
  // ones' slots at the end are given back.
  iterator erase(const_iterator first, const_iterator last) {
    const size_t f = first.index(), l = std::min(last.index(), size_);
    if (f >= l) return iterator(this, f);
    size_t w = f;
    for (size_t r = l; r < size_; ++r, ++w) Slot(w) = std::move(Slot(r));
    while (size_ > w) pop_back();
    ReleaseEmptyChunks();
    return iterator(this, f);
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  void resize(size_t n) {
    while (size_ > n) pop_back();
    while (size_ < n) emplace_back();
    ReleaseEmptyChunks();
  }
  void clear() {
    for (size_t i = size_; i > 0; --i) Slot(i - 1).~T();
    size_ = 0;
    chunks_.clear();
    chunks_.shrink_to_fit();
    ++epoch_;
  }
  void shrink_to_fit() { ReleaseEmptyChunks(); }

  // Changes whenever a record may have left or been replaced by another at
  // its index (clear, shrink, swap, assignment): an index kept beside the
  // list compares it to know whether it still describes the list.
  uint64_t Epoch() const { return epoch_; }

 private:
  struct ChunkFree {
    void operator()(T* p) const { ::operator delete(static_cast<void*>(p), std::align_val_t{alignof(T)}); }
  };
  using Chunk = std::unique_ptr<T, ChunkFree>;

  T& Slot(size_t i) { return chunks_[i >> ChunkShift].get()[i & kMask]; }
  void AddChunk() {
    // Raw storage: records are built in place as they come, so a chunk's
    // untouched pages stay out of resident memory.
    Chunk c(static_cast<T*>(::operator new(kChunk * sizeof(T), std::align_val_t{alignof(T)})));
    chunks_.push_back(std::move(c));
  }
  void ReleaseEmptyChunks() {
    const size_t need = (size_ + kMask) >> ChunkShift;
    if (chunks_.size() > need) chunks_.resize(need);
  }

  std::vector<Chunk> chunks_;
  size_t size_ = 0;
  uint64_t epoch_ = 0;
};
