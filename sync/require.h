// The paths a run requires (--require), such as a marker file on a stick
// that must be mounted before any pair is touched.
#ifndef TWINFOLD_SYNC_REQUIRE_H_
#define TWINFOLD_SYNC_REQUIRE_H_

#include <span>

// Whether every path is there (its status can be asked, links followed).
// The first that is not is said on standard error and on the screen, with
// the system's reason.
bool required_paths_present(std::span<const char* const> paths);

#endif  // TWINFOLD_SYNC_REQUIRE_H_
