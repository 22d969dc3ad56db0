// The badge: its compiled-in image and the reduction by a whole factor without smoothing.

#include <QPixmap>
#include <QtTest>

#include "window/badge.h"

using kalvero::badge_pixmap;
using kalvero::badge_reduction_factor;
using kalvero::subsample_image;

namespace {

/// An image whose every pixel is different and partly transparent.
QImage numbered_image(int width, int height) {
    // The format keeps colour and alpha apart, so setPixel stores the values unrounded: pixel (1,
    // 1) is red 7, green 11, blue 2, alpha 41. Alpha stays between 40 and 239.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 11 % 256, (x + y) % 256, 40 + x % 200));
    }
    return image;
}

// A pixmap may hold its colours multiplied by alpha, which rounds them. Both sides of a comparison
// go through this conversion, so that this rounding does not count as a difference.
QImage premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data only supplies the rows for the
// slot of the same name without that ending, which then runs once per row.
class BadgeTest : public QObject {
    Q_OBJECT

private slots:
    // The expected factor is the smallest whole number that brings the height to 96 or less. 193 /
    // 2 is 96.5, still too tall, so it needs 3; 1000 / 10 is 100, so it needs 11. Height 0 must
    // give 1, not 0.
    void reduction_factor_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("factor");
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("small") << 58 << 1;
        QTest::newRow("at the limit") << 96 << 1;
        QTest::newRow("one above") << 97 << 2;
        QTest::newRow("badge") << 116 << 2;
        QTest::newRow("twice the limit") << 192 << 2;
        QTest::newRow("just above twice") << 193 << 3;
        QTest::newRow("large") << 1000 << 11;
    }
    void reduction_factor() {
        QFETCH(int, height);
        QFETCH(int, factor);
        QCOMPARE(badge_reduction_factor(height), factor);
    }

    // Sizes round up because pixel 0 is kept: at factor 2 a width of 7 keeps columns 0, 2, 4 and
    // 6, and a height of 5 keeps rows 0, 2 and 4. A factor beyond both sides leaves one pixel.
    void subsample_keeps_every_nth_pixel_from_zero_data() {
        QTest::addColumn<int>("factor");
        QTest::addColumn<QSize>("size");
        QTest::newRow("1") << 1 << QSize(7, 5);
        QTest::newRow("2") << 2 << QSize(4, 3);
        QTest::newRow("3") << 3 << QSize(3, 2);
        QTest::newRow("larger than the image") << 9 << QSize(1, 1);
    }
    void subsample_keeps_every_nth_pixel_from_zero() {
        QFETCH(int, factor);
        QFETCH(QSize, size);
        const QImage source = numbered_image(7, 5);
        const QImage reduced = subsample_image(source, factor);
        QCOMPARE(reduced.size(), size);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                QCOMPARE(reduced.pixel(x, y), source.pixel(x * factor, y * factor));
            }
        }
    }

    void subsample_of_null_is_null() { QVERIFY(subsample_image(QImage(), 2).isNull()); }

    void compiled_in_badge_is_the_credit_mark() {
        const QImage badge(kalvero::BADGE_RESOURCE);
        QVERIFY(!badge.isNull());
        QCOMPARE(badge.size(), QSize(261, 116));
        QVERIFY(badge.hasAlphaChannel());
        // Its corners are rounded off: transparent there, opaque in the middle.
        QCOMPARE(qAlpha(badge.pixel(0, 0)), 0);
        // This is the middle of 261 by 116.
        QCOMPARE(qAlpha(badge.pixel(130, 58)), 255);
    }

    void badge_is_shown_at_131_by_58_from_its_even_pixels() {
        const QImage source(kalvero::BADGE_RESOURCE);
        const QPixmap pixmap = badge_pixmap(source);
        // Height 116 gives factor 2, and the odd width 261 rounds up to 131. The last column
        // shown, 130, comes from source column 260, the last one there is.
        QCOMPARE(pixmap.size(), QSize(131, 58));
        QCOMPARE(pixmap.devicePixelRatio(), 1.0);
        const QImage shown = premultiplied(pixmap.toImage());
        const QImage expected = premultiplied(source);
        for (int y = 0; y < 58; ++y) {
            for (int x = 0; x < 131; ++x) QCOMPARE(shown.pixel(x, y), expected.pixel(2 * x, 2 * y));
        }
    }

    void badge_on_a_200_percent_screen_keeps_every_source_pixel() {
        const QImage source(kalvero::BADGE_RESOURCE);
        const QPixmap pixmap = badge_pixmap(source, 2.0);
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        // The ratio must change the pixel density only, not the space the badge takes in the
        // window.
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), QSize(131, 58));
        const QImage shown = premultiplied(pixmap.toImage());
        const QImage expected = premultiplied(source);
        QCOMPARE(shown.size(), QSize(262, 116));
        for (int y = 0; y < 116; ++y) {
            for (int x = 0; x < 261; ++x) QCOMPARE(shown.pixel(x, y), expected.pixel(x, y));
            // 131 columns at ratio 2 need 262 pixels, but the source has 261, so the last column
            // has to stay transparent.
            QCOMPARE(qAlpha(shown.pixel(261, y)), 0);
        }
    }

    void badge_on_a_screen_where_the_source_does_not_fit_keeps_its_shown_size() {
        const QPixmap pixmap = badge_pixmap(QImage(kalvero::BADGE_RESOURCE), 1.5);
        // At 1.5 the shown size covers 196.5 by 87 screen pixels, fewer than the source has. Only
        // the size, rounded to whole units, is checked here, not the pixels.
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), QSize(131, 58));
    }

    void small_image_is_not_reduced() {
        // Height 96 is the largest that keeps factor 1, so the whole image must come back.
        const QImage source = numbered_image(40, 96);
        QCOMPARE(premultiplied(badge_pixmap(source).toImage()), premultiplied(source));
    }

    void missing_image_gives_no_pixmap() {
        // QImage is null when its file cannot be loaded, and badge_pixmap has to pass that on as a
        // null pixmap.
        QVERIFY(badge_pixmap(QImage(QStringLiteral(":/kalvero/missing.png"))).isNull());
    }
};

// Creates the application object before the tests run; a QPixmap cannot be used without one.
QTEST_MAIN(BadgeTest)
#include "badge_test.moc"
