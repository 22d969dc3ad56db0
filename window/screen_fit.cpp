/*
 * Clamps a window's height and position to a work area.
 */
#include "window/screen_fit.h"

#include <algorithm>

namespace kalvero {

int fitted_window_height(int available, int frame, int full, int needed) {
    // With available 700, frame 40, full 800 and needed 500, this gives 660.
    return std::max(std::min(full, available - frame), needed);
}

QPoint placed_in_area(const QRect& frame, const QRect& area) {
    // The max applies last, so a frame wider than the area starts at its left edge.
    const int x = std::max(std::min(frame.x(), area.x() + area.width() - frame.width()), area.x());
    const int y = std::max(std::min(frame.y(), area.y() + area.height() - frame.height()), area.y());
    return {x, y};
}

}  // namespace kalvero
