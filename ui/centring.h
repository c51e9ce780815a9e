// Where a top-level window goes so that it stands centred: arithmetic on rectangles only, so the
// rule is the same on every platform and is tested without a screen.
#pragma once

/// A rectangle in screen coordinates; right and bottom lie just outside it.
struct ScreenRect {
  int left;
  int top;
  int right;
  int bottom;
};

struct ScreenPoint {
  int x;
  int y;
};

/// The top-left corner for window (only its size counts) centred on area, then pulled inside
/// it: first off its right and bottom edges, then off its left and top edges, so a window
/// larger than the area sits at the area's top-left corner.
ScreenPoint centredPosition(const ScreenRect& window, const ScreenRect& area);
