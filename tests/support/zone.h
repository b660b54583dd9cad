// The time zone of a test: TZ set for a scope and the caller's put back.
#ifndef TWINFOLD_TESTS_SUPPORT_ZONE_H_
#define TWINFOLD_TESTS_SUPPORT_ZONE_H_

#include <string>

namespace test_support {

// Keeps the caller's TZ (or its absence) and puts it back, with tzset, when
// the object goes; in between use() sets any zone.
class ScopedZone {
 public:
  ScopedZone();
  // Keeps the caller's TZ, then uses zone.
  explicit ScopedZone(const std::string& zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

  // Sets TZ to zone and calls tzset.
  void use(const std::string& zone);

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

}  // namespace test_support

#endif  // TWINFOLD_TESTS_SUPPORT_ZONE_H_
