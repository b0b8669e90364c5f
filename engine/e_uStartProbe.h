#pragma once
// The first test of a scan for lost structures (does this block start a
// directory?) over many blocks of a plain image or device, on a few threads
// of their own: the scan reads hundreds of megabytes of free space to look
// at a few bytes of each block, and one thread spends its time copying.
// The engine's read path (TGeneral::ReadSectors) keeps per-call state and
// is not safe to share with a thread, so, as the read-ahead does, the probe
// opens the file itself, reads with pread only, and leaves every piece it
// could not read whole to the caller, who reads it the ordinary way (which
// knows bad sectors and the failed sector list).
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TProbePiece {
  int64_t Byte = 0;   // where the piece starts in the file
  int64_t Units = 0;  // blocks of the piece, one after another
};

// What the probe knows of one block: paUnread where it did not read the
// piece (it holds a sector to avoid), paReadFailed where its read of the
// piece failed (that read was a try of each of the piece's sectors).
enum TProbeAnswer : uint8_t { paUnread = 0, paFails = 1, paPasses = 2, paReadFailed = 3 };

// Threads the probe would use here; below 2 it is not worth starting.
int StartProbeThreads();

// Tests the first TestBytes of every block of the pieces (UnitBytes each)
// and answers per block, the pieces' blocks in order. A piece that holds a
// byte of AAvoid (ascending [from, to) byte ranges: sectors that failed
// before) is not read: on a failing card each failed read costs seconds,
// and the ordinary read counts its tries of them. False, with nothing
// answered, when the probe could not start (no file, too few processors, no
// memory): the caller tests the ordinary way. Test runs on several threads
// at once and must only read what it is given.
bool ProbeBlockStarts(const std::string& APath, const std::vector<TProbePiece>& APieces, int64_t AUnitBytes,
                      int64_t ATestBytes, const std::function<bool(const uint8_t*)>& ATest,
                      std::vector<uint8_t>& AAnswers,
                      const std::vector<std::pair<int64_t, int64_t>>& AAvoid = {});
