/*
 * Switches the process-wide TZ and restores it; nested scopes must end innermost first.
 */
#include "tests/support/zone.h"

#include <cstdlib>
#include <ctime>

namespace test_support {

ScopedZone::ScopedZone() {
  const char* tz = std::getenv("TZ");
  had_tz_ = tz != nullptr;
  // Copied, as a later setenv may invalidate getenv's pointer.
  if (had_tz_) saved_tz_ = tz;
}

ScopedZone::ScopedZone(const std::string& zone) : ScopedZone() {
  use(zone);
}

ScopedZone::~ScopedZone() {
  if (had_tz_) {
    // A TZ that was empty comes back empty, not unset.
    setenv("TZ", saved_tz_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void ScopedZone::use(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

}  // namespace test_support
