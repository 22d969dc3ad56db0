// The window on screens whose work area is lower than the window (offscreen screens of 1080, 690
// and 480 pixels, with frames of a few pixels as a window manager draws them): it takes the height
// the work area gives, down to what its content needs, and nothing of it lies outside the work area.

#include <QLayout>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

#include "tests/support/window.h"
#include "window/screen_fit.h"

using namespace window_test;

namespace {

QScreen* screen_named(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) return screen;
    }
    qFatal("screen %s missing", qPrintable(name));
}

/// The parts of the window from top to bottom; each ends above the next begins.
const char* const PARTS[] = {"header_band", "input_card", "output_card", "action_row", "notes_card", "footer_band"};

}  // namespace

class WindowSmallScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FakeDialogs dialogs_;
    std::unique_ptr<kalvero::ConverterWindow> window_;

    kalvero::ConverterWindow& open_on(const QString& screen) {
        window_ = std::make_unique<kalvero::ConverterWindow>(dialogs_);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("window not shown");
        move_to(screen);
        return *window_;
    }

    void move_to(const QString& screen) {
        window_->windowHandle()->setScreen(screen_named(screen));
        QCoreApplication::processEvents();
    }

    /// The window's frame lies within its screen's work area.
    static void check_inside_work_area(const QWidget& window) {
        const QRect area = window.screen()->availableGeometry();
        const QMargins frame = window.windowHandle()->frameMargins();
        QVERIFY(!frame.isNull());
        const QRect outer(window.pos(), window.size().grownBy(frame));
        QVERIFY2(area.contains(outer), qPrintable(QStringLiteral("frame %1,%2 %3×%4 outside the work area %5,%6 %7×%8")
                                                      .arg(outer.x())
                                                      .arg(outer.y())
                                                      .arg(outer.width())
                                                      .arg(outer.height())
                                                      .arg(area.x())
                                                      .arg(area.y())
                                                      .arg(area.width())
                                                      .arg(area.height())));
    }

private slots:
    void initTestCase() { kalvero::prepare_application(*qApp); }

    void cleanup() { window_.reset(); }

    // Where the work area holds it the window is 780 × 700 and looks as always; the footer band ends
    // at its bottom edge.
    void full_size_where_the_work_area_holds_it() {
        kalvero::ConverterWindow& window = open_on(QStringLiteral("wide"));
        QCOMPARE(window.size(), QSize(780, 700));
        QCOMPARE(rect_of(window, "footer_band").bottom(), 699);
        QCOMPARE(rect_of(window, "notes_card").bottom(), 700 - 64 - 10 - 1);
        check_inside_work_area(window);
    }

    // 690 pixels of work area and a frame: the window is as high as the work area leaves, and only
    // the free room between the action row and the notes card gives way; the parts above keep their
    // places and the parts below move up with the window's bottom edge.
    void lower_work_area_takes_the_free_room() {
        kalvero::ConverterWindow& window = open_on(QStringLiteral("wide"));
        QRect full[std::size(PARTS)];
        for (std::size_t i = 0; i < std::size(PARTS); ++i) full[i] = rect_of(window, PARTS[i]);

        move_to(QStringLiteral("laptop"));
        const QMargins frame = window.windowHandle()->frameMargins();
        QTRY_COMPARE(window.height(), 690 - frame.top() - frame.bottom());
        QCOMPARE(window.width(), 780);
        check_inside_work_area(window);
        const int shrunk = 700 - window.height();
        for (std::size_t i = 0; i < std::size(PARTS); ++i) {
            const QRect now = rect_of(window, PARTS[i]);
            const bool below = i >= 4;
            QCOMPARE(now, full[i].translated(0, below ? -shrunk : 0));
        }
        QCOMPARE(rect_of(window, "footer_band").bottom(), window.height() - 1);

        // Back on a screen that holds it, the window has its full height again.
        move_to(QStringLiteral("wide"));
        QTRY_COMPARE(window.height(), 700);
        check_inside_work_area(window);
    }

    // A work area lower than the content needs: the free room is gone and every part is whole
    // inside the window, the notes card with one line of notes; the window reaches past the work
    // area only by what the content needs beyond it.
    void below_what_the_content_needs() {
        kalvero::ConverterWindow& window = open_on(QStringLiteral("tiny"));
        const int needed = window.layout()->minimumSize().height();
        QVERIFY(needed > 480);
        QTRY_COMPARE(window.height(), needed);
        int previous_bottom = -1;
        for (const char* name : PARTS) {
            const QRect now = rect_of(window, name);
            QVERIFY2(now.top() > previous_bottom, name);
            QVERIFY2(now.bottom() < window.height(), name);
            previous_bottom = now.bottom();
        }
        QCOMPARE(rect_of(window, "notes_card").top(), rect_of(window, "action_row").bottom() + 1 + 10);
        QVERIFY(part(window, "warning_label")->height() >= window.fontMetrics().height());
        QCOMPARE(window.pos().y(), window.screen()->availableGeometry().top());
    }

    // A window that lies partly below the work area's bottom is moved up into it; where it lies
    // within, it stays.
    void placed_within_the_work_area_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("placed");
        QTest::newRow("inside") << QRect(100, 40, 784, 650) << QPoint(100, 40);
        QTest::newRow("below the bottom") << QRect(100, 100, 784, 650) << QPoint(100, 70);
        QTest::newRow("above the top") << QRect(100, 0, 784, 650) << QPoint(100, 30);
        QTest::newRow("past the right edge") << QRect(900, 40, 784, 650) << QPoint(582, 40);
        QTest::newRow("higher than the area") << QRect(100, 200, 784, 720) << QPoint(100, 30);
    }
    void placed_within_the_work_area() {
        QFETCH(QRect, frame);
        QFETCH(QPoint, placed);
        const QRect area(0, 30, 1366, 690);
        QCOMPARE(kalvero::placed_in_area(frame, area), placed);
    }
};

QTEST_MAIN(WindowSmallScreenTest)
#include "window_small_screen_test.moc"
