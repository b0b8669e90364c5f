#pragma once
// Per-drive state of the Apple, ZFS, VMFS and recorder readers, kept inside
// TDriveInfo. A reader that grows moves its record into a header of its own
// folder and includes it here.
#include <cstdint>
#include <string>
#include <vector>

struct TAPFSInfo {};
struct THFSInfo {};
struct TZFSInfo {};
struct TVMFSInfo {};
struct THikvisionInfo {};
