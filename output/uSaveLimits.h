#pragma once
// Bounds every save road keeps: how deep a folder tree it follows, and how
// many times it asks for another name before it gives a file up.
constexpr int kMaxSaveDepth = 1024;
constexpr int kMaxNameAsks = 1000;
