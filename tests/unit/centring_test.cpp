/*
 * Runs centredPosition over a table of window and area rectangles and compares the corner it
 * returns with the one in the row. gtest makes a test of each row, hands it to the test body
 * through GetParam and names it after the row. The expected corners are the midpoint of the area's
 * edges less half the window's size, each half truncated toward zero, and never lie left of or
 * above the area's own corner.
 */
#include "ui/centring.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Rectangles are written as left, top, right, bottom. In WorkAreaBelowTopTaskbar the area runs
// from 40 down to 1024 and the window is 100 high, so y is (40 + 1024) / 2 - 100 / 2 = 482.
struct CentringCase {
  const char* name;
  ScreenRect window;
  ScreenRect area;
  ScreenPoint expected;
};

// gtest prints a row through this operator when a test fails; without it the row would show as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const CentringCase& c) { return out << c.name; }

class Centring : public testing::TestWithParam<CentringCase> {};

TEST_P(Centring, PlacesTopLeftCorner) {
  const CentringCase& c = GetParam();
  // The order of the divisions shows in the odd cases: -1919 / 2 - 301 / 2 is -959 - 150 = -1109,
  // while -1919 + (1919 - 301) / 2 would give -1110.
  const ScreenPoint at = centredPosition(c.window, c.area);
  EXPECT_EQ(at.x, c.expected.x);
  EXPECT_EQ(at.y, c.expected.y);
}

// Only the window's size counts, so its rectangle is given wherever the template put it.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, Centring,
    testing::Values(
        CentringCase{"EvenSizesOnWholeScreen", {0, 0, 300, 100}, {0, 0, 1280, 1024}, {490, 462}},
        CentringCase{"OddSizesRoundTowardZero", {10, 10, 311, 111}, {0, 0, 1279, 1023}, {489, 461}},
        CentringCase{"WorkAreaBelowTopTaskbar", {0, 0, 300, 100}, {0, 40, 1280, 1024}, {490, 482}},
        CentringCase{"LargerThanAreaSitsAtTopLeft", {0, 0, 2000, 1500}, {0, 0, 1280, 1024}, {0, 0}},
        CentringCase{"LargerThanOffsetAreaSitsAtItsTopLeft",
                     {0, 0, 1300, 1100},
                     {60, 30, 1280, 1024},
                     {60, 30}},
        CentringCase{
            "WiderOnlyKeepsVerticalCentre", {0, 0, 1400, 100}, {0, 0, 1280, 1024}, {0, 462}},
        CentringCase{"MonitorToTheLeft", {0, 0, 300, 100}, {-1920, 0, 0, 1080}, {-1110, 490}},
        // -1919 / 2 is -959 in C++, where a floor would give -960.
        CentringCase{"MonitorToTheLeftOddWidthTruncatesTowardZero",
                     {-500, 0, -199, 101},
                     {-1919, 0, 0, 1080},
                     {-1109, 490}},
        CentringCase{
            "MonitorAboveOddHeight", {0, -300, 300, -199}, {0, -1023, 1280, -40}, {490, -581}},
        CentringCase{"LargerThanNegativeAreaSitsAtItsTopLeft",
                     {0, 0, 2000, 1200},
                     {-1920, -1080, 0, 0},
                     {-1920, -1080}}),
    [](const testing::TestParamInfo<CentringCase>& param) {
      // gtest takes only letters, digits and underscores here, and no name twice, so a new row
      // needs a name that keeps to this.
      return std::string(param.param.name);
    });

}  // namespace
