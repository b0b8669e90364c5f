#pragma once
// Writing a whole buffer to a file descriptor: a write may take fewer bytes
// than asked (a signal, a pipe, a full disk), so every writer loops the same
// way. A write of no bytes is a full disk.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// The whole of p[0..len) at offset at (pwrite), or at the file's position
// when at is negative. False with errno set when the bytes could not be written.
inline bool WriteAllAt(int fd, int64_t at, const uint8_t* p, size_t len) {
  while (len > 0) {
    const ssize_t w = at < 0 ? ::write(fd, p, len) : ::pwrite(fd, p, len, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    len -= static_cast<size_t>(w);
    if (at >= 0) at += w;
  }
  return true;
}

inline bool WriteAll(int fd, const uint8_t* p, size_t len) { return WriteAllAt(fd, -1, p, len); }
