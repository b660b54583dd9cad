// Status queries run ahead of the run in a small fixed pool of threads, for
// file systems where each query waits a round trip (a network share). The
// run asks for each pair's answers strictly in order; an answer is given
// only for the very paths asked and only when no copy has been made since
// its query began, else the caller queries in line. No descriptor is held.
#ifndef TWINFOLD_OS_STATUS_POOL_H_
#define TWINFOLD_OS_STATUS_POOL_H_

#include <cstdint>

#include "os/file_info.h"
#include "os/status.h"

constexpr int kAheadPairs = 64;    // pairs queried ahead at most
constexpr int kPoolThreads = 128;  // queries under way at once: both paths of every pair ahead

// Starts the threads; false when they could not be started (the run then
// queries in line).
bool status_pool_start();
// Waits for the queries under way and ends the threads.
void status_pool_stop();
bool status_pool_running();

// Queues the two paths of pair seq; false when its place is still taken.
// Pairs are queued in increasing seq, at most kAheadPairs beyond the oldest
// not yet taken.
bool status_pool_submit(uint64_t seq, const char* path_a, const char* path_b);
// The answers for pair seq, waiting for them when under way; false (and the
// place freed) when pair seq was not queued with these paths or its answers
// may be stale. Frees the places of earlier pairs never taken.
bool status_pool_take(uint64_t seq, const char* path_a, const char* path_b, FileInfo info[2],
                      Status status[2]);
// Every answer whose query began before now is stale: a copy changed a file.
void status_pool_invalidate();
// The mean time of the queries answered since the last call, in
// nanoseconds; -1 when none was.
int64_t status_pool_mean_query_ns();

#endif  // TWINFOLD_OS_STATUS_POOL_H_
