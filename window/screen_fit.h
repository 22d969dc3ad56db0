#pragma once

#include <QPoint>
#include <QRect>

namespace kalvero {

/// The window's height in a work area `available` pixels high, with `frame` pixels of title bar
/// and borders above and below it: the full `full` height where the frame and the window fit,
/// else what the work area leaves, but never less than `needed`, the height its content needs.
int fitted_window_height(int available, int frame, int full, int needed);

/// Where a window whose frame is `frame` goes so that it lies within `area`: moved up and left as
/// far as it reaches past the bottom and right edges, then down and right to the top and left edges.
QPoint placed_in_area(const QRect& frame, const QRect& area);

}  // namespace kalvero
