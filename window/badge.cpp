#include "window/badge.h"

#include <QPainter>
#include <QtMath>

namespace kalvero {

int badge_reduction_factor(int height) noexcept {
    if (height <= BADGE_MAX_HEIGHT) return 1;
    return (height + BADGE_MAX_HEIGHT - 1) / BADGE_MAX_HEIGHT;
}

QImage subsample_image(const QImage& image, int factor) {
    if (image.isNull()) return {};
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    if (factor <= 1) return source;
    const int width = (source.width() + factor - 1) / factor;
    const int height = (source.height() + factor - 1) / factor;
    QImage reduced(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y * factor));
        auto* to = reinterpret_cast<QRgb*>(reduced.scanLine(y));
        for (qsizetype x = 0; x < width; ++x) to[x] = from[x * factor];
    }
    return reduced;
}

QPixmap badge_pixmap(const QImage& source, qreal device_pixel_ratio) {
    if (source.isNull()) return {};
    const QImage shown = subsample_image(source, badge_reduction_factor(source.height()));
    if (device_pixel_ratio <= 1.0) return QPixmap::fromImage(shown);

    // On a high-density screen the window's pixels are made of several device pixels: take the
    // source at the finer factor for that density, on a canvas of exactly the shown size, so that
    // the layout is the same as at 100 %.
    const int fine_factor = qMax(1, qCeil(source.height() / (BADGE_MAX_HEIGHT * device_pixel_ratio)));
    const QImage fine = subsample_image(source, fine_factor);
    const QSize canvas_size(qCeil(shown.width() * device_pixel_ratio), qCeil(shown.height() * device_pixel_ratio));
    if (fine.width() > canvas_size.width() || fine.height() > canvas_size.height()) {
        return QPixmap::fromImage(shown);
    }
    QImage canvas(canvas_size, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, fine);
    }
    canvas.setDevicePixelRatio(device_pixel_ratio);
    return QPixmap::fromImage(canvas);
}

}  // namespace kalvero
