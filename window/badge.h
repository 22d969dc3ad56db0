#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace kalvero {

/// Height above which the badge is reduced.
inline constexpr int BADGE_MAX_HEIGHT = 96;

/// Where the badge compiled into the program lives.
inline const QString BADGE_RESOURCE = QStringLiteral(":/kalvero/badge.png");

/// The whole factor by which an image of this height is reduced: max(1, ⌈height ÷ 96⌉).
int badge_reduction_factor(int height) noexcept;

/// Every factor-th pixel of each row and column, counted from 0, without smoothing. The result is
/// in ARGB32 (alpha kept, not premultiplied); a null image stays null.
QImage subsample_image(const QImage& image, int factor);

/// The badge as shown: reduced by its factor. For a screen with a device pixel ratio above 1 the
/// pixmap carries as many of the source's pixels as fit the same shown size, so that the badge stays
/// sharp; its size in window pixels does not change. Null when the image is null.
QPixmap badge_pixmap(const QImage& source, qreal device_pixel_ratio = 1.0);

}  // namespace kalvero
