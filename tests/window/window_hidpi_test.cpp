// The window at 200 % (QT_SCALE_FACTOR=2): the same layout in window pixels, drawn with twice the
// device pixels, and the badge with every pixel of its source.

#include <QtTest>

#include "tests/support/window.h"
#include "window/badge.h"

using namespace window_test;
namespace colors = kalvero::colors;

class WindowHidpiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kalvero::prepare_application(*qApp); }

    void window_is_drawn_sharply_at_200_percent() {
        FakeDialogs dialogs;
        kalvero::ConverterWindow window(dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.devicePixelRatio(), 2.0);
        QCOMPARE(window.size(), QSize(780, 700));
        QCOMPARE(rect_of(window, "badge_image").size(), QSize(131, 58));

        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(1560, 1400));
        for (int y : {0, 309}) QCOMPARE(QColor::fromRgb(image.pixel(4, y)), colors::NAVY);
        QCOMPARE(QColor::fromRgb(image.pixel(4, 310)), colors::BG);
        for (int y : {1400 - 128, 1399}) QCOMPARE(QColor::fromRgb(image.pixel(4, y)), colors::FOOTER);
        QCOMPARE(QColor::fromRgb(image.pixel(4, 1400 - 129)), colors::BG);

        // Each opaque source pixel lands on its own device pixel, odd columns and rows included.
        const QPoint origin = rect_of(window, "badge_image").topLeft() * 2;
        const QImage source = QImage(kalvero::BADGE_RESOURCE).convertToFormat(QImage::Format_ARGB32);
        int compared = 0;
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                const QRgb pixel = source.pixel(x, y);
                if (qAlpha(pixel) != 255) continue;
                QCOMPARE(image.pixel(origin.x() + x, origin.y() + y) & 0xffffff, pixel & 0xffffff);
                ++compared;
            }
        }
        QVERIFY(compared > 20000);
    }
};

QTEST_MAIN(WindowHidpiTest)
#include "window_hidpi_test.moc"
