#pragma once
// A record of the analysis file is described once, as the list of its
// stored fields in file order:
//
//   template <class V, RecordOf<TThing> R> bool Fields(V& f, R& x) {
//     f.Int(x.Size, 8);
//     f.Text(x.Name, 2);
//     return f.Records(x.Parts);
//   }
//
// and that one list is walked by three ends: the writer (R const), the
// reader, and the counter that finds the fewest bytes a stored record takes
// (every text and array empty), against which the reader checks an array's
// count before it allocates. A field added to the list is written, read and
// counted alike.
//
// The lists live in namespace analysis, in the headers beside the records,
// and are found by argument-dependent lookup through the walker. What a
// reader must settle once every field is in (an index built from a list)
// stands in the list under `if constexpr (V::kReading)`.
#include <concepts>
#include <type_traits>

#include "engine/e_uValueCodec.h"

namespace analysis {

template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <class R>
size_t MinRecordBytes();

class TFieldWriter {
 public:
  static constexpr bool kReading = false;
  explicit TFieldWriter(TValueWriter& w) : w_(w) {}
  bool Ok() const { return w_.Ok(); }

  template <class T>
  void Int(const T& v, size_t width) { w_.Int(static_cast<int64_t>(v), width); }
  void Bool(bool v) { w_.Bool(v); }
  // An enumeration stored as its one-byte ordinal.
  template <class E>
  void Enum(const E& v, uint8_t) { w_.Int(static_cast<int64_t>(v), 1); }
  // A set stored as the bits of its members.
  template <class S>
  void Set(const S& s, size_t width, uint64_t) { w_.Int(static_cast<int64_t>(s.Bits()), width); }
  void Text(const std::string& v, size_t lengthWidth) { w_.Text(v, lengthWidth); }
  void DateTime(double v) { w_.DateTime(v); }
  void Uuid(const TUuid& v) { w_.Uuid(v); }
  template <class T>
  bool Ints(const std::vector<T>& a, size_t width) { return WriteIntArray(w_, a, width); }
  template <class T>
  bool Records(const std::vector<T>& a) {
    return WriteArray(w_, a, [&](const T& e) { return Fields(*this, e) && Ok(); });
  }
  // A reader's record of the drive table, by its own row.
  template <class TRow, class D>
  bool Row(const TRow& row, const D& d) { return row.Write(w_, d); }

 private:
  TValueWriter& w_;
};

class TFieldReader {
 public:
  static constexpr bool kReading = true;
  explicit TFieldReader(TValueReader& r) : r_(r) {}
  bool Ok() const { return r_.Ok(); }
  void Fail() { r_.Fail(); }

  template <class T>
  void Int(T& v, size_t width) { v = static_cast<T>(r_.Int(width)); }
  void Bool(bool& v) { v = r_.Bool(); }
  // One beyond `last` fails the reader.
  template <class E>
  void Enum(E& v, uint8_t last) { v = static_cast<E>(r_.Enum(last)); }
  // Bits outside `mask` name no member and are dropped.
  template <class S>
  void Set(S& s, size_t width, uint64_t mask) { s = S::FromBits(static_cast<uint64_t>(r_.Int(width)) & mask); }
  void Text(std::string& v, size_t lengthWidth) { v = r_.Text(lengthWidth); }
  void DateTime(double& v) { v = r_.DateTime(); }
  void Uuid(TUuid& v) { v = r_.Uuid(); }
  template <class T>
  bool Ints(std::vector<T>& a, size_t width) { return ReadIntArray(r_, a, width); }
  template <class T>
  bool Records(std::vector<T>& a) {
    return ReadArray(r_, a, MinRecordBytes<T>(), [&](T& e) { return Fields(*this, e) && Ok(); });
  }
  template <class TRow, class D>
  bool Row(const TRow& row, D& d) { return row.Read(r_, d); }

 private:
  TValueReader& r_;
};

// Adds up what a record takes with every text and array empty.
class TFieldCounter {
 public:
  static constexpr bool kReading = false;
  bool Ok() const { return true; }
  size_t Bytes = 0;

  template <class T>
  void Int(const T&, size_t width) { Bytes += width; }
  void Bool(bool) { Bytes += 1; }
  template <class E>
  void Enum(const E&, uint8_t) { Bytes += 1; }
  template <class S>
  void Set(const S&, size_t width, uint64_t) { Bytes += width; }
  void Text(const std::string&, size_t lengthWidth) { Bytes += lengthWidth; }
  void DateTime(double) { Bytes += 8; }
  void Uuid(const TUuid& v) { Bytes += v.size(); }
  template <class T>
  bool Ints(const std::vector<T>&, size_t) { return Count(); }
  template <class T>
  bool Records(const std::vector<T>&) { return Count(); }
  template <class TRow, class D>
  bool Row(const TRow&, const D&) { return true; }

 private:
  bool Count() {
    Bytes += 4;
    return true;
  }
};

template <class R>
size_t MinRecordBytes() {
  static const size_t bytes = [] {
    TFieldCounter c;
    const R empty{};
    Fields(c, empty);
    return c.Bytes;
  }();
  return bytes;
}

// A record's writer first checks for a cancel; its reader fills a record
// that starts cleared.
template <class R>
bool WriteRecord(TValueWriter& w, const R& x) {
  if (!w.Going()) return false;
  TFieldWriter f(w);
  return Fields(f, x) && w.Ok();
}

template <class R>
bool ReadRecord(TValueReader& r, R& x) {
  if (!r.Going()) return false;
  TFieldReader f(r);
  return Fields(f, x) && r.Ok();
}

}  // namespace analysis
