#include "ui/centring.h"

#include <cstdint>

namespace {

// One axis. Sums are taken in 64 bits so that no pair of coordinates can overflow; C++ division
// truncates toward zero, as the placement rule asks for negative coordinates too.
int centredStart(std::int64_t windowStart, std::int64_t windowEnd, std::int64_t areaStart,
                 std::int64_t areaEnd) {
  const std::int64_t size = windowEnd - windowStart;
  std::int64_t start = (areaStart + areaEnd) / 2 - size / 2;
  if (start + size > areaEnd) start = areaEnd - size;
  if (start < areaStart) start = areaStart;
  return static_cast<int>(start);
}

}  // namespace

ScreenPoint centredPosition(const ScreenRect& window, const ScreenRect& area) {
  return {centredStart(window.left, window.right, area.left, area.right),
          centredStart(window.top, window.bottom, area.top, area.bottom)};
}
