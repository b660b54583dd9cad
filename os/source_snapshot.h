// A small file read whole ahead of its copy, for a source on a slow file
// system (a share): the status pool reads it while the run is still
// deciding earlier pairs, and the copy then writes these bytes instead of
// opening and reading the source itself, which would cost it a round trip
// to the share for each call.
#ifndef TWINFOLD_OS_SOURCE_SNAPSHOT_H_
#define TWINFOLD_OS_SOURCE_SNAPSHOT_H_

#include <cstdint>
#include <string>

#include "os/file_info.h"
#include "os/file_system.h"

// The largest file read ahead, and the bytes all files read ahead may hold
// at once: a copy of more than this spends its time on the data, not on
// round trips, and the run's memory stays small.
constexpr int64_t kSnapshotMost = 256 << 10;
constexpr int64_t kSnapshotRoom = 2 << 20;

struct SourceSnapshot {
  std::string path;   // as the pair's line spells it; empty: none
  FileInfo info;      // the open file's status, the same again after its last read
  std::string bytes;  // all info.size of them
};

// Reads path whole into snap: true only when path is no link but a regular
// file of at most most bytes, opened as the file its name showed, every byte
// read up to a read of nothing, and its status after the last read the one
// it had when opened. Otherwise snap is emptied and the copy reads for itself.
bool take_snapshot(FileSystem& fs, const char* path, int64_t most, SourceSnapshot& snap);

// Empties snap and gives its room back.
void drop_snapshot(SourceSnapshot& snap);

#endif  // TWINFOLD_OS_SOURCE_SNAPSHOT_H_
