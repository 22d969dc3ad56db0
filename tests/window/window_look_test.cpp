// The window's look, checked on the drawn image: bands, cards, badge, buttons and the check-notes
// card, in window pixels.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <cmath>
#include <memory>

#include "tests/support/window.h"
#include "window/badge.h"

using namespace window_test;
namespace colors = kalvero::colors;

namespace {

// fromRgb() ignores the alpha byte, so the result is opaque and compares equal to an opaque colour
// with the same channels. The point must lie inside the image, since QImage::pixel() has no usable
// value for one outside it.
QColor at(const QImage& image, int x, int y) { return QColor::fromRgb(image.pixel(x, y)); }

// Counts exact matches, so blended edge pixels of a glyph do not count. QRect's right() and
// bottom() are the last column and row inside the area, hence the <= in both loops; an empty area
// gives 0.
int count_color(const QImage& image, const QRect& area, const QColor& color) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += at(image, x, y) == color ? 1 : 0;
    }
    return count;
}

/// How far the nearest pixel in `area` is from `color` (largest channel difference): text in a
/// colour has some glyph pixels at or very near it, though antialiasing blends most of them.
int distance_to_nearest(const QImage& image, const QRect& area, const QColor& color) {
    // 255 is the largest difference a channel can have, so an empty area reports the colour as
    // absent: it fails a check for <= 8 but would pass one for > 30.
    int best = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = at(image, x, y);
            best = qMin(best, qMax(qAbs(pixel.red() - color.red()),
                                   qMax(qAbs(pixel.green() - color.green()), qAbs(pixel.blue() - color.blue()))));
        }
    }
    return best;
}

// The largest of the three channel differences, not their sum: (10, 20, 30) and (13, 18, 90)
// differ by 3, 2 and 60, which gives 60. Alpha takes no part.
int difference(const QColor& a, const QColor& b) {
    return qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}

/// The colour of a text's fully inked pixels: the one farthest from the ground.
QColor farthest_from(const QImage& image, const QColor& ground) {
    // Starting from the ground means a difference of 0, so an image without text returns the
    // ground itself. The strict comparison below keeps the first of several equally distant
    // pixels, in row order.
    QColor farthest = ground;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (difference(at(image, x, y), ground) > difference(farthest, ground)) farthest = at(image, x, y);
        }
    }
    return farthest;
}

/// The smallest rectangle around every pixel that stands out from the ground: the ink of a text.
QRect ink(const QImage& image, const QColor& ground) {
    // A default QRect is null, and uniting it with the first ink pixel gives just that pixel.
    // Without ink it stays null, which texts_and_fonts() detects with isValid().
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The threshold leaves out faint antialiased edges. A difference of exactly 60 still
            // belongs to the ground, 61 is ink. Drawn and expected text go through the same limit,
            // so their boxes can be compared.
            if (difference(at(image, x, y), ground) > 60) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

/// Rows [top, bottom] are `color` across the whole width, the rows just outside are not.
void check_band(const QImage& image, int top, int bottom, const QColor& color) {
    // Samples six columns in each row, not the whole row. In an image 780 wide they are 0, 1, 20,
    // 35, 744 and 779, which lie outside the columns 36 to 743 that hold the window's contents.
    for (int y = top; y <= bottom; ++y) {
        // The margins of the bands, where no text is.
        for (int x : {0, 1, 20, 35, image.width() - 36, image.width() - 1}) {
            // QFAIL, like QVERIFY and QCOMPARE, returns from this helper alone. The calling test
            // is marked as failed but carries on with its next statement; the same holds for the
            // other void check helpers here.
            if (at(image, x, y) != color)
                QFAIL(qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(at(image, x, y).name())));
        }
    }
    // A band that touches the image's edge has no row beyond it, so that side is skipped: the
    // header starts at row 0, and the footer ends at row 699 of 700.
    if (top > 0) QVERIFY(at(image, 0, top - 1) != color);
    if (bottom < image.height() - 1) QVERIFY(at(image, 0, bottom + 1) != color);
}

/// A card: 1-pixel border of `border` around `fill`, `outside` just outside.
void check_card(const QImage& image, const QRect& card, const QColor& border, const QColor& fill,
                const QColor& outside = colors::BG) {
    // The corner pixels themselves must have the border's colour, so a card with rounded corners
    // fails here.
    for (const QPoint& corner : {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()}) {
        QCOMPARE(at(image, corner.x(), corner.y()), border);
    }
    QCOMPARE(at(image, card.left(), card.center().y()), border);
    QCOMPARE(at(image, card.right(), card.center().y()), border);
    // One pixel diagonally inside the corner is already fill, which together with the corner pixel
    // proves that the border is exactly one pixel thick there.
    QCOMPARE(at(image, card.left() + 1, card.top() + 1), fill);
    QCOMPARE(at(image, card.right() - 1, card.bottom() - 1), fill);
    // Reads one pixel beyond each side, so the card must not touch the edge of the image.
    QCOMPARE(at(image, card.left() - 1, card.center().y()), outside);
    QCOMPARE(at(image, card.right() + 1, card.center().y()), outside);
    QCOMPARE(at(image, card.center().x(), card.top() - 1), outside);
    QCOMPARE(at(image, card.center().x(), card.bottom() + 1), outside);
}

/// The button's face at its corners (the inner space, where no text is) and the colour of its text:
/// glyph pixels in `text`, none in `not_text`.
void check_button(const QImage& image, const QRect& button, const QColor& face, const QColor& text,
                  const QColor& not_text) {
    // Two pixels in from the corner lies past the outermost pixels of the button and still clear
    // of its centred text.
    QCOMPARE(at(image, button.left() + 2, button.top() + 2), face);
    QCOMPARE(at(image, button.right() - 2, button.bottom() - 2), face);
    // Counts exact matches over the whole button. The limit keeps a few stray pixels of the colour
    // from passing as text.
    QVERIFY2(count_color(image, button, text) > 20, qPrintable(text.name()));
    // The whole button is searched, border and face included, so not_text must be a colour that no
    // part of the button uses. This tells the enabled text colour from the disabled one, which a
    // tolerance could confuse.
    QCOMPARE(count_color(image, button, not_text), 0);
}

/// The contrast ratio of two colours as WCAG defines it, from 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    // Turns a colour into its relative luminance: each channel is made linear first, then
    // weighted. The weights add up to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& color) {
        const auto linear = [](int value) {
            const double channel = value / 255.0;
            // Dark channels use the straight part of the curve, the others the power. A value of
            // 10 is 0.0392 and is divided by 12.92; 11 is 0.0431 and takes the power.
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
    };
    // The lighter colour goes on top of the fraction whichever argument it is, so the order of a
    // and b does not matter. White and black give 1.05 / 0.05 = 21, two equal colours give 1.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

/// The image with `area` painted over in one colour.
QImage blanked(QImage image, const QRect& area) {
    // The image is taken by value and painting detaches it from the caller's, which stays as it
    // was. Two images blanked in the same area are equal there, so comparing them tests what lies
    // outside it.
    QPainter painter(&image);
    painter.fillRect(area, Qt::magenta);
    return image;
}

/// Whether the last note's line lies wholly inside the visible text area.
bool copied_notes_end_visible(QTextEdit& notes) {
    // Each note is a block of the document, so the last block is the last note. Its rectangle is
    // in document coordinates, which count from the start of the text and not from what is
    // scrolled into view.
    QTextBlock last = notes.document()->lastBlock();
    const QRectF block = notes.document()->documentLayout()->blockBoundingRect(last);
    // The scroll bar's value is the document's y coordinate at the top of the viewport. The
    // visible part therefore runs from there over the viewport's height, and the block must fit in
    // at both ends.
    const int top = notes.verticalScrollBar()->value();
    return block.top() >= top && block.bottom() <= top + notes.viewport()->height();
}

// Builds a result with distinct, numbered notes: a count of 80 gives "Zeile 2" to "Zeile 81", the
// two ends that the copy test looks for. A count of 0 leaves the list empty, which
// status_line_colours() needs for the success colour.
kalvero::ConversionResult with_warnings(int count) {
    kalvero::ConversionResult result{3, {}};
    for (int i = 0; i < count; ++i) result.warnings.push_back("Zeile " + std::to_string(i + 2) + ": leere Id.");
    return result;
}

}  // namespace

// Tests the window against drawn pixels and widget rectangles. A test opens its window with
// open_window(), which replaces the real conversion by one that calls during_conversion_ and
// returns next_result_, so both must be set before convert() runs. cleanup() drops the window and
// the hook after each test, but next_result_ keeps its value: a test that depends on the notes has
// to set it itself.
class WindowLookTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Members are destroyed in reverse order, so declaring the dialogs, the result and the hook
    // before window_ keeps them alive until the window that was given them is gone.
    FakeDialogs dialogs_;
    // What the replaced conversion returns. It is read when the conversion runs, not when the
    // window is opened, so it may be set at any time before convert().
    kalvero::ConversionResult next_result_;
    // Runs inside the conversion, before its result is returned, and so sees the window in its
    // converting state. Tests store lambdas here that refer to their local variables; an empty
    // function is skipped.
    std::function<void()> during_conversion_;
    std::unique_ptr<kalvero::ConverterWindow> window_;

    // Opens a shown and exposed window and keeps it in window_. The returned reference is valid
    // until the next call or until cleanup(), both of which destroy the window.
    kalvero::ConverterWindow& open_window(const QString& badge = kalvero::BADGE_RESOURCE) {
        kalvero::ConverterWindow::Options options;
        options.badge_resource = badge;
        // Ignores both paths and writes no output file. It captures this and reads the members at
        // each call, so a test can change the outcome after the window is open.
        options.convert = [this](const std::filesystem::path&, const std::filesystem::path&) {
            if (during_conversion_) during_conversion_();
            return next_result_;
        };
        // The new window is complete before the assignment destroys the previous one, so for a
        // moment both exist when a test opens a second window.
        window_ = std::make_unique<kalvero::ConverterWindow>(dialogs_, options);
        window_->show();
        // QVERIFY cannot be used here, since it returns without a value and this function returns
        // a reference. Stopping the program also keeps later pixel checks from running on a window
        // that was not drawn.
        if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("window not exposed");
        return *window_;
    }

    // Brings the window into the state in which converting is possible, without going through the
    // file dialog: a timetable is written to the temporary folder and passed to select_input()
    // directly.
    void select_usable_file(kalvero::ConverterWindow& window, const QString& name = QStringLiteral("plan.csv")) {
        window.select_input(write_file(QDir(dir_.path()), name, timetable(3)));
        QVERIFY(window.selected_path().has_value());
    }

    /// The line `line_name` holds the whole `name`, too long for it, and its path as tooltip, and draws
    /// the name from its start, cut off at the line's right end.
    void check_cut_off_line(QWidget& window, const char* line_name, const QString& name) {
        auto* line = part<QLabel>(window, line_name);
        QCOMPARE(line->text(), name);
        QCOMPARE(line->toolTip(), QDir::toNativeSeparators(QDir(dir_.path()).filePath(name)));
        // The precondition of all that follows: a name that fits its line would pass the
        // comparisons below without showing how it is cut off.
        QVERIFY(line->fontMetrics().horizontalAdvance(name) > line->contentsRect().width());

        // Cut off, not shortened: what lies past the right end changes nothing that is drawn, and the
        // start is drawn as it is.
        const QImage drawn = line->grab().toImage();
        // The added text lies past the right end. A line that was centred, aligned to the right or
        // shortened in the middle would now draw its visible part differently.
        line->setText(name + QStringLiteral("_mit_noch_mehr_Text.csv"));
        QCOMPARE(line->grab().toImage(), drawn);
        // The counter-check: the same name shortened in the middle must look different, which
        // proves that comparing the two images can tell shortening from cutting off.
        line->setText(line->fontMetrics().elidedText(name, Qt::ElideMiddle, line->contentsRect().width()));
        QVERIFY(line->grab().toImage() != drawn);
        // Puts the real name back, because the checks below grab the whole window and must find
        // the line as the window itself set it.
        line->setText(name);

        // The text starts at the line's left end and runs to its right end; nothing is drawn past it.
        const QImage image = grab(window);
        const QRect place = rect_of(window, line_name);
        const QColor color = line->palette().color(QPalette::WindowText);
        // adjusted() moves the right edge by 12 minus the width, which leaves the first 12
        // columns. The next check keeps the last 40 in the same way. A distance of up to 8 allows
        // for antialiasing.
        QVERIFY(distance_to_nearest(image, place.adjusted(0, 0, 12 - place.width(), 0), color) <= 8);
        QVERIFY(distance_to_nearest(image, place.adjusted(place.width() - 40, 0, 0, 0), color) <= 8);
        // A strip of 20 columns directly right of the line: no pixel of the text's colour may have
        // spilled into it.
        QCOMPARE(count_color(image, QRect(place.right() + 1, place.top(), 20, place.height()), color), 0);
    }

    /// Converts with 80 notes, more than the panel shows, and returns the notes view.
    QTextEdit& show_many_notes(kalvero::ConverterWindow& window) {
        // The file has to be selected before convert(), and the result has to be in place by then
        // too, since the conversion hands it over during that call.
        select_usable_file(window);
        next_result_ = with_warnings(80);
        window.convert();
        // Lets the pending layout and paint events run, so that the rectangles and scroll
        // positions read by the caller are those of the filled panel.
        QCoreApplication::processEvents();
        return *part<QTextEdit>(window, "warning_label");
    }

    // Measured on the laid-out text, not taken from the font, and rounded up to whole pixels. The
    // document must have its first line laid out, and the result stands for all lines, so it suits
    // notes of one font.
    static int line_height(QTextEdit& notes) {
        return qCeil(notes.document()->firstBlock().layout()->lineAt(0).height());
    }

    /// The notes are scrolled to a whole line, and their text area ends on one.
    static void check_whole_lines(QTextEdit& notes) {
        // With lines of 14 pixels, for example, a scroll position of 28 passes and 30 fails, as it
        // would cut the top line. The second check does the same for the bottom line; both
        // together mean no line is shown in part.
        QCOMPARE(notes.verticalScrollBar()->value() % line_height(notes), 0);
        QCOMPARE(notes.viewport()->height() % line_height(notes), 0);
    }

private slots:
    // Qt Test calls this once before the first test, so the application is prepared before any
    // window is opened.
    void initTestCase() { kalvero::prepare_application(*qApp); }
    // Qt Test calls this after each test and each data row, also after a failed one, so no window
    // is left over for the next.
    void cleanup() {
        // The window goes first, while the hook and the other members that its conversion reads
        // are still in place.
        window_.reset();
        // The stored lambda refers to local variables of the test that has just ended; a call from
        // a later test would reach into variables that no longer exist.
        during_conversion_ = nullptr;
    }

    void window_has_fixed_size_and_title() {
        kalvero::ConverterWindow& window = open_window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Kalvero Konverter"));
        QCOMPARE(window.size(), QSize(780, 700));
        QCOMPARE(window.minimumSize(), QSize(780, 700));
        QCOMPARE(window.maximumSize(), QSize(780, 700));
        // The minimum and maximum size are equal, so a request for a larger window and, below, one
        // for a smaller window are both brought back to 780 x 700.
        window.resize(900, 800);
        QCOMPARE(window.size(), QSize(780, 700));
        window.resize(600, 500);
        QCOMPARE(window.size(), QSize(780, 700));
    }

    void header_and_footer_bands() {
        kalvero::ConverterWindow& window = open_window();
        const QImage image = grab(window);
        // An image of the window's own size means one device pixel for each window pixel, so
        // rectangles of widgets can be used directly as image coordinates.
        QCOMPARE(image.size(), QSize(780, 700));
        check_band(image, 0, 154, colors::NAVY);
        check_band(image, 636, 699, colors::FOOTER);
        // With the bands above, this fixes the first and the last row of the background between
        // them: the header takes rows 0 to 154, the footer rows 636 to 699, which is 155 and 64
        // rows.
        QCOMPARE(at(image, 2, 155), colors::BG);
        QCOMPARE(at(image, 2, 635), colors::BG);
    }

    void texts_and_fonts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        // The typographic characters written as code points: → U+2192, · U+00B7, – U+2013,
        // … U+2026; the card titles have two spaces after the digit.
        QTest::newRow("kicker") << "header_kicker" << QStringLiteral("KALVERO") << 9 << true;
        QTest::newRow("title") << "header_title" << QString::fromUtf16(u"WinStupas \u2192 Schulportal Hessen") << 18
                               << true;
        QTest::newRow("subtitle") << "header_subtitle"
                                  << QStringLiteral("Stundenplan-CSV sicher und automatisch konvertieren") << 10
                                  << false;
        QTest::newRow("input card title") << "input_title" << QStringLiteral("1  WinStupas-Datei") << 12 << true;
        QTest::newRow("file line") << "file_var" << QString::fromUtf16(u"Noch keine Datei ausgew\u00e4hlt") << 11
                                   << true;
        QTest::newRow("detail line") << "file_detail_var"
                                     << QString::fromUtf16(u"WinStupas-CSV ausw\u00e4hlen, um zu beginnen.") << 9
                                     << false;
        QTest::newRow("choose button") << "choose_button" << QString::fromUtf16(u"CSV ausw\u00e4hlen \u2026") << 10
                                       << true;
        QTest::newRow("output card title") << "output_title" << QStringLiteral("2  Schulportal-Ausgabe") << 12 << true;
        QTest::newRow("output line") << "output_var" << QString::fromUtf16(u"\u2013") << 11 << true;
        QTest::newRow("hint") << "output_hint"
                              << QStringLiteral("Wird automatisch im Ordner der Quelldatei gespeichert.") << 9 << false;
        QTest::newRow("status line") << "status_label" << QStringLiteral("Bereit") << 9 << false;
        QTest::newRow("convert button") << "convert_button" << QStringLiteral("Jetzt konvertieren") << 11 << true;
        QTest::newRow("notes title") << "notes_title" << QString::fromUtf16(u"Pr\u00fcfhinweise") << 10 << true;
        // The empty text leads to the early return in the test, so for this row only the emptiness
        // of the notes is checked, not the size and weight given here.
        QTest::newRow("notes") << "warning_label" << QString() << 9 << false;
        QTest::newRow("footer left") << "footer_left"
                                     << QString::fromUtf16(u"WinStupas \u2192 SPH \u00b7 CSV-Konverter") << 8 << false;
        QTest::newRow("footer right") << "footer_right" << QStringLiteral("Coded by Tovask") << 8 << false;
    }
    void texts_and_fonts() {
#ifdef Q_OS_WIN
        QSKIP(
            "Under Wine the offscreen platform draws with FreeType without fontconfig, and some texts come out wider "
            "than the same font drawn into an image; the smoke test shows the window on the windows platform");
#endif
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(bool, bold);
        kalvero::ConverterWindow& window = open_window();
        // The focus goes to the window itself, so that no focus ring or text cursor is drawn and
        // counted as ink.
        window.setFocus();
        // A point in the footer's left margin, away from the buttons, so that none shows the face
        // it has under the pointer.
        QTest::mouseMove(&window, QPoint(5, 690));
        QWidget* widget = part(window, qPrintable(name));
        if (text.isEmpty()) {
            QCOMPARE(qobject_cast<QTextEdit*>(widget)->toPlainText(), QString());
            return;
        }
        // The text as the window draws it, against the same text drawn here in the toolkit's
        // font at the given size and weight: the inked area has the same width and height.
        const QImage image = grab(window);
        QRect area = rect_of(window, qPrintable(name));
        // Cuts three pixels off each side of a button to drop its border. Otherwise the corner
        // pixel read below would be the border, and the whole face would count as ink.
        if (qobject_cast<QPushButton*>(widget) != nullptr) area = area.adjusted(3, 3, -3, -3);
        const QImage drawn = image.copy(area);
        // The first pixel serves as the ground for the whole area, which holds as long as the text
        // does not reach the top left corner.
        const QColor ground = QColor::fromRgb(drawn.pixel(0, 0));
        QFont font = QApplication::font();
        font.setPointSize(points);
        font.setBold(bold);
        QImage expected(drawn.size(), QImage::Format_RGB32);
        expected.fill(ground);
        {
            // The painter lives in a block of its own, so it has finished with the image before
            // ink() reads it.
            QPainter painter(&expected);
            painter.setFont(font);
            // The pen takes the colour found in the window, so a wrong colour does not show up
            // here as a wrong size. The colours have their own test,
            // texts_are_drawn_in_their_colours().
            painter.setPen(farthest_from(drawn, ground));
            // Where the text stands does not matter, since only the width and height of the ink
            // are compared. The single-line flag keeps a long text from being broken into rows.
            painter.drawText(expected.rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
        }
        const QRect drawn_ink = ink(drawn, ground);
        const QRect expected_ink = ink(expected, ground);
        QVERIFY2(drawn_ink.isValid(), "nothing drawn");
        // One pixel of difference is allowed, because the two texts can start at different
        // fractions of a pixel and antialias differently at their edges.
        QVERIFY2(qAbs(drawn_ink.width() - expected_ink.width()) <= 1 &&
                     qAbs(drawn_ink.height() - expected_ink.height()) <= 1,
                 qPrintable(QStringLiteral("drawn %1 x %2, expected %3 x %4")
                                .arg(drawn_ink.width())
                                .arg(drawn_ink.height())
                                .arg(expected_ink.width())
                                .arg(expected_ink.height())));
    }

    void text_badge_font() {
        // A resource that does not exist makes the window show the text badge, so this font cannot
        // be checked in the table of texts_and_fonts(), which opens the window with its image.
        kalvero::ConverterWindow& window = open_window(QStringLiteral(":/kalvero/no-such-badge.png"));
        // QFontInfo describes the font that is really used after matching, while the widget's
        // QFont only holds what was asked for.
        const QFontInfo font(part(window, "badge_text")->font());
        QCOMPARE(font.pointSize(), 11);
        QVERIFY(font.bold());
    }

    void texts_are_drawn_in_their_colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("color");
        QTest::newRow("kicker") << "header_kicker" << colors::HEADER_KICKER;
        QTest::newRow("title") << "header_title" << QColor(Qt::white);
        QTest::newRow("subtitle") << "header_subtitle" << colors::HEADER_SUBTITLE;
        QTest::newRow("input card title") << "input_title" << colors::TEXT;
        QTest::newRow("file line") << "file_var" << colors::TEXT;
        QTest::newRow("detail line") << "file_detail_var" << colors::MUTED;
        QTest::newRow("output card title") << "output_title" << colors::TEXT;
        QTest::newRow("output line") << "output_var" << colors::BLUE;
        QTest::newRow("hint") << "output_hint" << colors::MUTED;
        QTest::newRow("status line") << "status_label" << colors::MUTED;
        QTest::newRow("notes title") << "notes_title" << colors::NOTES_TITLE;
        QTest::newRow("footer left") << "footer_left" << colors::MUTED;
        QTest::newRow("footer right") << "footer_right" << colors::MUTED;
    }
    void texts_are_drawn_in_their_colours() {
        QFETCH(QString, name);
        QFETCH(QColor, color);
        kalvero::ConverterWindow& window = open_window();
        const QImage image = grab(window);
        // Only the nearest pixel counts, as most glyph pixels are blended with the ground. The
        // table holds labels but no buttons, whose text colours check_button() looks at.
        QVERIFY(distance_to_nearest(image, rect_of(window, qPrintable(name)), color) <= 8);
    }

    void header_text_block_is_stacked_from_the_top() {
        kalvero::ConverterWindow& window = open_window();
        const QRect kicker = rect_of(window, "header_kicker");
        const QRect title = rect_of(window, "header_title");
        const QRect subtitle = rect_of(window, "header_subtitle");
        QCOMPARE(kicker.topLeft(), QPoint(36, 20));
        // bottom() is the last row inside a rectangle, so the + 1 leads to the first row below it
        // and the 4 is the free gap. A kicker in rows 20 to 39 would put the title at row 44, with
        // rows 40 to 43 free.
        QCOMPARE(title.top(), kicker.bottom() + 1 + 4);
        QCOMPARE(subtitle.top(), title.bottom() + 1 + 8);
        QCOMPARE(title.left(), 36);
        QCOMPARE(subtitle.left(), 36);
    }

    void badge_panel_shows_the_reduced_image() {
        kalvero::ConverterWindow& window = open_window();
        QVERIFY(window.badge_image_shown());
        const QRect panel = rect_of(window, "badge_panel");
        const QRect image_rect = rect_of(window, "badge_image");
        QCOMPARE(image_rect.size(), QSize(131, 58));
        // Image, inner spaces and a border of one pixel on each side: 131 + 20 + 2 = 153 wide and
        // 58 + 16 + 2 = 76 high. The header's inner area has 155 - 20 - 18 = 117 rows, which
        // leaves 41 around the panel, an odd number, so the centring below is allowed to be one
        // pixel off.
        QCOMPARE(panel.size(), QSize(131 + 2 * 10 + 2, 58 + 2 * 8 + 2));
        QCOMPARE(panel.right(), 780 - 36 - 1);
        // Centred in the header's inner area (20 above, 18 below).
        QVERIFY(qAbs((panel.top() - 20) - (155 - 18 - panel.bottom() - 1)) <= 1);
        // The offset is the border of 1 plus the inner space, 10 to the side and 8 above.
        QCOMPARE(image_rect.topLeft(), panel.topLeft() + QPoint(11, 9));
        // The text block takes all width the badge leaves, 24 pixels from it.
        QCOMPARE(rect_of(window, "header_title").right(), panel.left() - 24 - 1);

        const QImage image = grab(window);
        // The panel lies on the header band, so the colour around it is the header's and not the
        // window background that check_card() assumes by default.
        check_card(image, panel, colors::BORDER, Qt::white, colors::NAVY);
        // Every opaque pixel of the source's even columns and rows appears unchanged.
        const QImage source = QImage(kalvero::BADGE_RESOURCE).convertToFormat(QImage::Format_ARGB32);
        // Counts the pixels really compared. Without the check at the end, a source with no opaque
        // pixels would skip them all and pass.
        int compared = 0;
        for (int y = 0; y < 58; ++y) {
            for (int x = 0; x < 131; ++x) {
                // Window pixel (x, y) shows source pixel (2x, 2y), so the last one read is (260,
                // 114) and the source must be at least 261 x 115 pixels.
                const QRgb pixel = source.pixel(2 * x, 2 * y);
                if (qAlpha(pixel) != 255) continue;
                // The mask removes the top byte and compares red, green and blue only. Partly
                // transparent pixels were skipped above, since they are blended with the panel and
                // cannot appear unchanged.
                QCOMPARE(image.pixel(image_rect.left() + x, image_rect.top() + y) & 0xffffff, pixel & 0xffffff);
                ++compared;
            }
        }
        QVERIFY(compared > 5000);
    }

    void text_badge_stands_in_for_a_missing_image() {
        // The places of the cards with the image badge, kept as plain rectangles because opening
        // the second window destroys the first. The inner block ends the life of the reference to
        // it.
        QRect cards[3];
        {
            kalvero::ConverterWindow& window = open_window();
            cards[0] = rect_of(window, "input_card");
            cards[1] = rect_of(window, "output_card");
            cards[2] = rect_of(window, "notes_card");
        }
        kalvero::ConverterWindow& window = open_window(QStringLiteral(":/kalvero/no-such-badge.png"));
        QVERIFY(!window.badge_image_shown());
        // The image label must not exist at all; a hidden one would still be found.
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("badge_image")) == nullptr);
        QCOMPARE(text_of(window, "badge_text"), QStringLiteral("Coded by Tovask"));
        const QRect panel = rect_of(window, "badge_panel");
        const QRect text = rect_of(window, "badge_text");
        // The text has the same distance to the panel at the top left as, in the next check, at
        // the bottom right, so the panel fits tightly around the text and grows with it.
        QCOMPARE(text.topLeft(), panel.topLeft() + QPoint(19, 13));
        QCOMPARE(panel.bottomRight(), text.bottomRight() + QPoint(19, 13));
        QCOMPARE(panel.right(), 780 - 36 - 1);

        const QImage image = grab(window);
        check_band(image, 0, 154, colors::NAVY);
        check_card(image, panel, colors::BORDER, Qt::white, colors::NAVY);
        QVERIFY(count_color(image, text, colors::NAVY) > 20);
        // The header keeps its height with either badge, so nothing below it may move.
        QCOMPARE(rect_of(window, "input_card"), cards[0]);
        QCOMPARE(rect_of(window, "output_card"), cards[1]);
        QCOMPARE(rect_of(window, "notes_card"), cards[2]);
    }

    void cards_and_action_row_are_placed_with_their_gaps() {
        kalvero::ConverterWindow& window = open_window();
        const QRect input = rect_of(window, "input_card");
        const QRect output = rect_of(window, "output_card");
        const QRect actions = rect_of(window, "action_row");
        const QRect notes = rect_of(window, "notes_card");
        // 155 rows of header and a gap of 26 put the first card at row 181. Each later part is
        // placed from the bottom of the one above it, so a change in height moves the rest along.
        QCOMPARE(input.topLeft(), QPoint(36, 155 + 26));
        QCOMPARE(input.width(), 780 - 72);
        QCOMPARE(output.topLeft(), QPoint(36, input.bottom() + 1 + 14));
        QCOMPARE(output.width(), 780 - 72);
        QCOMPARE(actions.topLeft(), QPoint(36, output.bottom() + 1 + 22));
        QCOMPARE(actions.width(), 780 - 72);
        QCOMPARE(notes.left(), 36);
        QCOMPARE(notes.width(), 780 - 72);
        // The last row of the card is 700 - 64 - 10 - 1 = 625, which leaves rows 626 to 635 free
        // above the footer. The card is placed from below, unlike the parts above it.
        QCOMPARE(notes.bottom(), 700 - 64 - 10 - 1);

        const QImage image = grab(window);
        check_card(image, input, colors::BORDER, colors::CARD);
        check_card(image, output, colors::BORDER, colors::CARD);
        check_card(image, notes, colors::NOTES_BORDER, colors::NOTES_CARD);
        // The free room between the action row and the notes card is window background.
        QCOMPARE(at(image, 390, (actions.bottom() + notes.top()) / 2), colors::BG);
    }

    void inner_spaces_of_the_cards() {
#ifdef Q_OS_WIN
        QSKIP(
            "Under Wine the offscreen platform gives the notes two pixels more line height than their font metrics "
            "say");
#endif
        kalvero::ConverterWindow& window = open_window();
        const QRect input = rect_of(window, "input_card");
        const QRect title = rect_of(window, "input_title");
        const QRect file = rect_of(window, "file_var");
        const QRect detail = rect_of(window, "file_detail_var");
        const QRect choose = rect_of(window, "choose_button");
        QCOMPARE(title.topLeft(), input.topLeft() + QPoint(23, 21));
        QCOMPARE(file.top(), title.bottom() + 1);  // the 13 pixels are inside the file line
        QCOMPARE(file.left(), input.left() + 23);
        QCOMPARE(detail.top(), file.bottom() + 1);
        // The detail line ends 21 rows above the card's last row, and the title starts 21 rows
        // below its first: 20 free rows and the border on both sides.
        QCOMPARE(input.bottom(), detail.bottom() + 21);
        QCOMPARE(choose.right(), input.right() - 23);
        QVERIFY(file.right() <= choose.left() - 20 - 1 + 1);
        // Centred on the file and detail lines.
        QVERIFY(qAbs((choose.top() - file.top()) - (detail.bottom() - choose.bottom())) <= 1);

        const QRect output = rect_of(window, "output_card");
        const QRect output_title = rect_of(window, "output_title");
        const QRect hint = rect_of(window, "output_hint");
        QCOMPARE(output_title.topLeft(), output.topLeft() + QPoint(23, 17));
        QCOMPARE(output.bottom(), hint.bottom() + 17);

        const QRect actions = rect_of(window, "action_row");
        const QRect convert = rect_of(window, "convert_button");
        QCOMPARE(convert.right(), 780 - 36 - 1);
        QCOMPARE(rect_of(window, "status_label").left(), 36);
        QVERIFY(qAbs(convert.center().y() - rect_of(window, "status_label").center().y()) <= 1);
        // The button alone sets the height of the action row, and the status line is centred
        // beside it.
        QCOMPARE(actions.height(), convert.height());

        const QRect notes = rect_of(window, "notes_card");
        const QRect notes_title = rect_of(window, "notes_title");
        const QRect notes_text = rect_of(window, "warning_label");
        QCOMPARE(notes_title.topLeft(), notes.topLeft() + QPoint(17, 11));
        QCOMPARE(notes_text.top(), notes_title.bottom() + 1 + 4);
        QCOMPARE(notes_text.left(), notes.left() + 17);
        QCOMPARE(notes_text.right(), notes.right() - 17);
        QCOMPARE(notes_title.right(), notes.right() - 17);
        QCOMPARE(notes.bottom(), notes_text.bottom() + 11);
        // No notes: one empty line.
        QCOMPARE(notes_text.height(), part<QTextEdit>(window, "warning_label")->fontMetrics().height());
    }

    void buttons_in_their_first_state() {
        kalvero::ConverterWindow& window = open_window();
        const QImage image = grab(window);
        // The convert button is disabled: grey face, light text.
        check_button(image, rect_of(window, "convert_button"), colors::PRIMARY_DISABLED_FACE,
                     colors::PRIMARY_DISABLED_TEXT, Qt::white);
        // Read three pixels in, because the outer pixels of this button belong to its border, as
        // the next check confirms, and only then does its face begin.
        const QRect choose = rect_of(window, "choose_button");
        QCOMPARE(at(image, choose.left() + 3, choose.top() + 3), colors::SECONDARY_FACE);
        QVERIFY(at(image, choose.left(), choose.center().y()) != colors::SECONDARY_FACE);
        QVERIFY(count_color(image, choose, colors::NAVY) > 20);
    }

    void primary_button_faces() {
        kalvero::ConverterWindow& window = open_window();
        auto* convert = part<QPushButton>(window, "convert_button");
        const QRect button = rect_of(window, "convert_button");
        // Disabled from the start: the pointer's face wins over the disabled face, the text keeps
        // the disabled colour.
        QTest::mouseMove(convert, convert->rect().center());
        // The move reaches the button as an enter event and a repaint, which have to be handled
        // before underMouse() and the face can be checked.
        QCoreApplication::processEvents();
        QVERIFY(convert->underMouse());
        QVERIFY(!convert->isEnabled());
        check_button(grab(window), button, colors::BLUE_HOVER, colors::PRIMARY_DISABLED_TEXT, Qt::white);
        QTest::mouseMove(&window, QPoint(5, 690));
        QCoreApplication::processEvents();
        QVERIFY(!convert->underMouse());
        check_button(grab(window), button, colors::PRIMARY_DISABLED_FACE, colors::PRIMARY_DISABLED_TEXT, Qt::white);

        // Selecting a file enables the button. The pointer is still in the footer, so this is the
        // plain enabled face.
        select_usable_file(window);
        check_button(grab(window), button, colors::BLUE, Qt::white, colors::PRIMARY_DISABLED_TEXT);

        QTest::mouseMove(convert, convert->rect().center());
        // Waits until the button has received the pointer instead of testing at once, since the
        // event may arrive a little later.
        QTRY_VERIFY(convert->underMouse());
        check_button(grab(window), button, colors::BLUE_HOVER, Qt::white, colors::PRIMARY_DISABLED_TEXT);

        // Clicked: the button is disabled under the pointer and keeps the pointer's face.
        QImage during;
        // Grabs the window in the middle of the conversion, the one moment at which the button is
        // disabled by the click itself.
        during_conversion_ = [&] { during = window.grab().toImage().convertToFormat(QImage::Format_RGB32); };
        // The click runs the conversion before it returns, so the image is filled by the next
        // line. A null image there means that the click did not start a conversion.
        QTest::mouseClick(convert, Qt::LeftButton, {}, convert->rect().center());
        QVERIFY(!during.isNull());
        check_button(during, button, colors::BLUE_HOVER, colors::PRIMARY_DISABLED_TEXT, Qt::white);
        // The conversion has returned with the pointer still on the button: enabled again.
        QVERIFY(convert->isEnabled());
        check_button(grab(window), button, colors::BLUE_HOVER, Qt::white, colors::PRIMARY_DISABLED_TEXT);

        // The pointer leaves while the button is disabled: the disabled face returns.
        convert->setEnabled(false);
        QTest::mouseMove(&window, QPoint(5, 690));
        QTRY_VERIFY(!convert->underMouse());
        check_button(grab(window), button, colors::PRIMARY_DISABLED_FACE, colors::PRIMARY_DISABLED_TEXT, Qt::white);
    }

    void converting_state_is_on_screen_while_the_conversion_runs() {
#ifdef Q_OS_WIN
        QSKIP("Under Wine the offscreen platform grabs a window other than its widgets draw it");
#endif
        kalvero::ConverterWindow& window = open_window();
        select_usable_file(window);
        QTest::mouseMove(&window, QPoint(5, 690));
        // What the window has put on the screen, not a fresh rendering of its widgets.
        const auto on_screen = [&window] {
            // Reads the screen's contents. QWidget::grab() would render the widgets anew and show
            // the converting state even if the window had not repainted itself yet.
            return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        QCoreApplication::processEvents();
        // Both ways of taking the image must agree while the window is idle. Otherwise a
        // difference found later could come from the way of grabbing and not from the converting
        // state.
        QCOMPARE(on_screen(), grab(window));
        const QImage before = on_screen();
        const QRect convert = rect_of(window, "convert_button");
        const QRect choose = rect_of(window, "choose_button");
        const QRect status = rect_of(window, "status_label");
        QCOMPARE(at(before, convert.left() + 2, convert.top() + 2), colors::BLUE);
        QCOMPARE(at(before, choose.left() + 3, choose.top() + 3), colors::SECONDARY_FACE);

        QImage during;
        // The hook handles no events itself, so the new state is on the screen only if convert()
        // has it painted before it starts the conversion.
        during_conversion_ = [&] { during = on_screen(); };
        window.convert();
        QVERIFY(!during.isNull());
        check_button(during, convert, colors::PRIMARY_DISABLED_FACE, colors::PRIMARY_DISABLED_TEXT, Qt::white);
        QVERIFY(at(during, choose.left() + 3, choose.top() + 3) != colors::SECONDARY_FACE);
        // The status line must have changed by then, or the comparison at the end could pass with
        // the old text still on the screen.
        QVERIFY(during.copy(status) != before.copy(status));
        // The status line as drawn while converting is the one a fresh rendering shows then.
        window.set_status(QStringLiteral("Konvertierung läuft …"));
        // Sets up the converting state by hand, so that the fresh rendering shows the window under
        // the same conditions as the image taken during the conversion.
        part<QPushButton>(window, "choose_button")->setEnabled(false);
        QCOMPARE(during.copy(status), grab(window).copy(status));
    }

    // Each button shows the keyboard focus with a navy ring of two pixels: inside the light choose
    // button, in its border and inner space; one pixel outside the blue convert button, on the window's
    // background, since navy on blue would hardly differ. Every ring pixel differs from what it shows
    // without the focus by at least 3 : 1, and nothing else of the window changes.
    void focus_ring_on_both_buttons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QColor>("face");
        // How far the ring's outer edge lies outside the button. At 0 the ring covers the button's
        // own two outer pixels; at 3 it takes the third and second pixel outside and leaves the
        // first one free as background.
        QTest::addColumn<int>("outside");
        QTest::newRow("choose") << "choose_button" << colors::SECONDARY_FACE << 0;
        QTest::newRow("convert") << "convert_button" << colors::BLUE << 3;
    }
    void focus_ring_on_both_buttons() {
        QFETCH(QString, button);
        QFETCH(QColor, face);
        QFETCH(int, outside);
        kalvero::ConverterWindow& window = open_window();
        select_usable_file(window);
        QTest::mouseMove(&window, QPoint(5, 690));
        auto* focused = part<QPushButton>(window, qPrintable(button));
        const QRect place = rect_of(window, qPrintable(button));
        const QRect ring = place.adjusted(-outside, -outside, outside, outside);
        // Collects 24 points: for each of the two pixel depths three on the top, bottom, left and
        // right side. Depth 0 is the outer line of the ring, depth 1 the inner one.
        QVector<QPoint> ring_pixels;
        for (int depth = 0; depth < 2; ++depth) {
            // The outer samples stay five pixels away from the corners, so the shape of the
            // corners is not tested.
            for (int x : {ring.left() + 5, ring.center().x(), ring.right() - 5}) {
                ring_pixels << QPoint(x, ring.top() + depth) << QPoint(x, ring.bottom() - depth);
            }
            for (int y : {ring.top() + 5, ring.center().y(), ring.bottom() - 5}) {
                ring_pixels << QPoint(ring.left() + depth, y) << QPoint(ring.right() - depth, y);
            }
        }
        // The image without the focus comes first, as the basis for both the contrast and the
        // check that nothing else changes.
        window.setFocus();
        QVERIFY(!focused->hasFocus());
        const QImage unfocused = grab(window);

        // The focus is given for the reason it has when the Tab key is used, since a style may
        // draw the ring for keyboard focus only.
        focused->setFocus(Qt::TabFocusReason);
        QVERIFY(focused->hasFocus());
        const QImage image = grab(window);
        // The button must not move or grow when it gets the focus, or the points collected above
        // would no longer lie on the ring.
        QCOMPARE(rect_of(window, qPrintable(button)), place);
        for (const QPoint& point : ring_pixels) {
            QCOMPARE(at(image, point.x(), point.y()), colors::NAVY);
            // Compares each ring pixel with the same pixel before the focus, so the ring must
            // stand out from whatever it replaces: border, face or background.
            const double ratio = contrast(at(image, point.x(), point.y()), at(unfocused, point.x(), point.y()));
            QVERIFY2(ratio >= 3.0,
                     qPrintable(QStringLiteral("(%1, %2): %3 : 1").arg(point.x()).arg(point.y()).arg(ratio)));
        }
        // Just inside the ring the face is as before, which shows that the ring does not fill the
        // button.
        QCOMPARE(at(image, place.left() + 3, place.top() + 3), face);
        if (outside > 0) {
            // Between the ring and the button the background, and the button as it was.
            QCOMPARE(at(image, place.left() - 1, place.center().y()), colors::BG);
            QCOMPARE(at(image, place.center().x(), place.bottom() + 1), colors::BG);
            QCOMPARE(image.copy(place), unfocused.copy(place));
        }
        // The ring is all that changes.
        QCOMPARE(blanked(image, ring), blanked(unfocused, ring));
    }

    void secondary_button_face_under_the_pointer() {
        kalvero::ConverterWindow& window = open_window();
        auto* choose = part<QPushButton>(window, "choose_button");
        const QRect button = rect_of(window, "choose_button");
        QTest::mouseMove(choose, choose->rect().center());
        // Waits for the enter event, as the hover face is drawn only after the button knows of the
        // pointer.
        QTRY_VERIFY(choose->underMouse());
        QCOMPARE(at(grab(window), button.left() + 3, button.top() + 3), colors::SECONDARY_HOVER);
    }

    void status_line_colours() {
        kalvero::ConverterWindow& window = open_window();
        select_usable_file(window);
        // An empty list of notes is what gives the status line its success colour after a
        // conversion.
        next_result_ = with_warnings(0);
        window.convert();
        QImage image = grab(window);
        QVERIFY(distance_to_nearest(image, rect_of(window, "status_label"), colors::SUCCESS) <= 8);
        // The opposite check: no pixel may come near the other colour, so a line drawn in the
        // wrong colour cannot pass by a similar blended pixel.
        QVERIFY(distance_to_nearest(image, rect_of(window, "status_label"), colors::MUTED) > 30);
        // An ordinary status text must bring back the muted colour; the success colour may not
        // stick to the line.
        window.set_status(QStringLiteral("Bereit"));
        image = grab(window);
        QVERIFY(distance_to_nearest(image, rect_of(window, "status_label"), colors::MUTED) <= 8);
        QVERIFY(distance_to_nearest(image, rect_of(window, "status_label"), colors::SUCCESS) > 30);
    }

    void notes_card_grows_upward() {
#ifdef Q_OS_WIN
        QSKIP(
            "Under Wine the offscreen platform gives the notes two pixels more line height than their font metrics "
            "say");
#endif
        kalvero::ConverterWindow& window = open_window();
        // The parts that must stay where they are while the notes grow. Their places are stored in
        // the same order and compared by index at the end.
        const char* fixed_parts[] = {"header_band", "input_card",     "output_card",  "action_row",
                                     "footer_band", "convert_button", "choose_button"};
        QVector<QRect> before;
        for (const char* name : fixed_parts) before << rect_of(window, name);
        const QRect notes_before = rect_of(window, "notes_card");

        select_usable_file(window);
        next_result_ = with_warnings(3);
        window.convert();
        QCoreApplication::processEvents();
        const QRect notes_after = rect_of(window, "notes_card");
        const int line = part<QTextEdit>(window, "warning_label")->fontMetrics().height();
        // The lower edge stays, so the whole growth goes into the free room above the card.
        QCOMPARE(notes_after.bottom(), notes_before.bottom());
        // The empty panel already has the height of one line, so three notes add two lines. Up to
        // two pixels are allowed, because the laid-out lines can be slightly higher than the font
        // metrics say.
        QVERIFY(qAbs(notes_after.height() - notes_before.height() - 2 * line) <= 2);
        for (int i = 0; i < before.size(); ++i) QCOMPARE(rect_of(window, fixed_parts[i]), before[i]);
        QCOMPARE(window.size(), QSize(780, 700));
        // Three notes fit: no line says that more follow.
        QVERIFY(!part<QLabel>(window, "notes_more")->isVisible());

        const QImage image = grab(window);
        check_card(image, notes_after, colors::NOTES_BORDER, colors::NOTES_CARD);
        QVERIFY(distance_to_nearest(image, rect_of(window, "warning_label"), colors::NOTES_TEXT) <= 8);
    }

    void long_note_wraps_at_680_pixels_left_justified_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("widest_at_least");
        // Sixty short words, " Fach0," to " Fach59,", give a note that has to break at spaces. Its
        // lines end at a word, so their widest may stay further below the limit than in the row
        // with one long word.
        QString subjects = QStringLiteral("Nicht zugeordnete Fachbezeichnungen:");
        for (int i = 0; i < 60; ++i) subjects += QStringLiteral(" Fach%1,").arg(i);
        QTest::newRow("words") << subjects << 640;
        // One word of narrow letters is broken within it, so its first line comes within a
        // letter's width of 680 pixels: wider than the 674 pixels between the card's side spaces.
        QTest::newRow("one long word") << QString(600, QLatin1Char('i')) << 675;
    }
    void long_note_wraps_at_680_pixels_left_justified() {
        QFETCH(QString, note);
        QFETCH(int, widest_at_least);
        kalvero::ConverterWindow& window = open_window();
        select_usable_file(window);
        next_result_ = {3, {}};
        next_result_.warnings.push_back(note.toStdString());
        window.convert();
        QCoreApplication::processEvents();

        auto* notes = part<QTextEdit>(window, "warning_label");
        // A single note is a single block, so the first block's layout holds all of its wrapped
        // lines.
        QTextLayout* layout = notes->document()->firstBlock().layout();
        QVERIFY(layout->lineCount() >= 3);
        qreal widest = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            // Each line starts at 0, the wrapped ones too, so the text is flush left without an
            // indent.
            QCOMPARE(layout->lineAt(i).x(), 0.0);
            widest = qMax(widest, layout->lineAt(i).naturalTextWidth());
        }
        // The two limits belong together: no line is wider than 680, and the widest comes close
        // enough to show that the text wraps there and not earlier.
        QVERIFY2(widest <= 680, qPrintable(QString::number(widest)));
        QVERIFY2(widest >= widest_at_least, qPrintable(QString::number(widest)));

        // The notes keep 16 pixels to both sides of the card; what runs past that is cut off.
        const QRect card = rect_of(window, "notes_card");
        const QRect view = rect_of(window, "warning_label");
        // The card is 708 wide; without a border of 1 and a space of 16 on each side 674 are left
        // for the view. A line of up to 680 can therefore run past the view's edge.
        QCOMPARE(card.width(), 780 - 72);
        QCOMPARE(view.left(), card.left() + 1 + 16);
        QCOMPARE(view.right(), card.right() - 1 - 16);
        QCOMPARE(rect_of(window, "notes_title").right(), card.right() - 1 - 16);
        const QImage image = grab(window);
        const QRect right_space(view.right() + 1, view.top(), 16, view.height());
        // Each pixel in the space of 16 columns must be bare card, so the count has to equal the
        // strip's whole area.
        QCOMPARE(count_color(image, right_space, colors::NOTES_CARD), right_space.width() * right_space.height());
        QVERIFY(distance_to_nearest(image, QRect(view.right() - 39, view.top(), 40, view.height()),
                                    colors::NOTES_TEXT) <= 40);

        // The view does not scroll sideways to show the cut-off part.
        notes->setFocus();
        // These keys move the text cursor to the right, which in a text view can scroll it
        // sideways to keep the cursor visible.
        for (Qt::Key key : {Qt::Key_End, Qt::Key_Right}) QTest::keyClick(notes, key);
        // The same attempt with the wheel: the angle of -120 is in the x direction, so it asks for
        // horizontal scrolling only.
        QWheelEvent wheel(QPointF(10, 5), notes->viewport()->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(-120, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(notes->viewport(), &wheel);
        QCOMPARE(notes->horizontalScrollBar()->value(), 0);
        // Compared without the focus, whose text cursor is drawn.
        window.setFocus();
        QCOMPARE(grab(window).copy(view), image.copy(view));
    }

    void notes_beyond_the_free_room_scroll_without_a_scroll_bar() {
        kalvero::ConverterWindow& window = open_window();
        QTextEdit& notes = show_many_notes(window);
        QCOMPARE(window.size(), QSize(780, 700));
        QCOMPARE(rect_of(window, "footer_band"), QRect(0, 636, 780, 64));
        const QRect actions = rect_of(window, "action_row");
        const QRect notes_card = rect_of(window, "notes_card");
        // The card has grown as far as it may: its top stops ten rows below the action row, while
        // its bottom stays at row 625.
        QCOMPARE(notes_card.top(), actions.bottom() + 1 + 10);
        QCOMPARE(notes_card.bottom(), 625);

        QScrollBar* bar = notes.verticalScrollBar();
        // The bar is hidden but still holds the scroll range and position, which is why its
        // maximum and value can be used to follow the scrolling.
        QVERIFY(!bar->isVisible());
        QVERIFY(!notes.horizontalScrollBar()->isVisible());
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);

        // Whole lines only, and a last line that says more follow and how to reach them.
        check_whole_lines(notes);
        auto* more = part<QLabel>(window, "notes_more");
        QVERIFY(more->isVisible());
        QCOMPARE(more->text(), QStringLiteral("… weitere Hinweise: mit dem Mausrad oder den Pfeiltasten blättern"));
        const QRect text_area(notes.viewport()->mapTo(&window, QPoint(0, 0)), notes.viewport()->size());
        const QRect more_line = rect_of(window, "notes_more");
        // The viewport is shorter than the notes view, and the hint takes the room below it. It
        // covers no note and is exactly one line high, so the lines keep their grid.
        QCOMPARE(more_line.top(), text_area.bottom() + 1);
        QCOMPARE(more_line.height(), line_height(notes));
        QVERIFY(more_line.bottom() <= rect_of(window, "warning_label").bottom());
        QVERIFY(distance_to_nearest(grab(window), more_line, colors::NOTES_TITLE) <= 8);

        const QPoint inside = notes.viewport()->rect().center();
        // An angle of -120 is one usual notch of a mouse wheel, turned towards the later notes.
        QWheelEvent wheel(inside, notes.viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(notes.viewport(), &wheel);
        QVERIFY(bar->value() > 0);
        check_whole_lines(notes);
    }

    // The arrow keys move a text cursor through the notes line by line, which a screen reader
    // follows; the view follows the cursor by whole lines.
    void keys_move_through_the_notes_line_by_line_and_copy_them() {
        kalvero::ConverterWindow& window = open_window();
        QTextEdit& notes = show_many_notes(window);
        QScrollBar* bar = notes.verticalScrollBar();
        auto* more = part<QLabel>(window, "notes_more");
        const int line = line_height(notes);
        // The number of whole lines on view. The division leaves no remainder, as
        // check_whole_lines() makes sure for this panel.
        const int shown = notes.viewport()->height() / line;
        notes.setFocus();
        const auto cursor_line_shown = [&notes] {
            const QRect cursor = notes.cursorRect();
            // cursorRect() is in viewport coordinates, so 0 is the first visible row whatever the
            // scroll position. Both ends of the cursor must lie inside.
            return cursor.top() >= 0 && cursor.bottom() < notes.viewport()->height();
        };
        // Goes past the visible lines, so the view has to scroll. If six lines were shown, steps 1
        // to 5 would leave the position at 0, and step 6 would put the cursor on the first note
        // out of view.
        for (int step = 1; step <= shown + 2; ++step) {
            QTest::keyClick(&notes, Qt::Key_Down);
            // The cursor starts in block 0, and each of these notes fits on one line, so one key
            // press is one block.
            QCOMPARE(notes.textCursor().blockNumber(), step);
            QVERIFY(cursor_line_shown());
            check_whole_lines(notes);
            // The view stays put while the cursor is on a line it shows.
            if (step < shown) QCOMPARE(bar->value(), 0);
        }
        QVERIFY(bar->value() >= 2 * line);
        QTest::keyClick(&notes, Qt::Key_Up);
        // The loop ended on block shown + 2, and one step up leads to shown + 1.
        QCOMPARE(notes.textCursor().blockNumber(), shown + 1);
        QVERIFY(cursor_line_shown());

        QTest::keyClick(&notes, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(bar->value(), bar->maximum());
        // At the end nothing more follows: the last note takes the hint's line.
        QVERIFY(!more->isVisible());
        check_whole_lines(notes);
        QVERIFY(copied_notes_end_visible(notes));
        QVERIFY(cursor_line_shown());
        // Moving back a page leaves the end, so notes follow again and the hint has to return,
        // with the lines still whole in the smaller text area.
        QTest::keyClick(&notes, Qt::Key_PageUp);
        QVERIFY(bar->value() < bar->maximum());
        QVERIFY(more->isVisible());
        QVERIFY(cursor_line_shown());
        check_whole_lines(notes);
        QTest::keyClick(&notes, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(notes.textCursor().blockNumber(), 0);

        // Emptied first, so that text left from before cannot pass for the copied notes.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&notes, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&notes, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        // The first and the last of the 80 notes must both be there, which shows that the copy
        // covers the notes scrolled out of view as well.
        QVERIFY(copied.startsWith(QStringLiteral("• Zeile 2: leere Id.")));
        QVERIFY(copied.endsWith(QStringLiteral("• Zeile 81: leere Id.")));
    }

    // A name too long for its line is shown from its start and cut off at the right, neither wrapped
    // nor shortened; the line and the window keep their sizes, and the tooltip names the whole path.
    void long_file_name_is_cut_off_at_the_right_with_the_path_as_tooltip() {
        kalvero::ConverterWindow& window = open_window();
        // Taken while the lines hold their short first texts, so a line that grows with the long
        // name is noticed.
        const QRect file_before = rect_of(window, "file_var");
        const QRect output_before = rect_of(window, "output_var");
        const QRect choose_before = rect_of(window, "choose_button");
        const QRect card_before = rect_of(window, "input_card");

        const QString stem =
            QStringLiteral("Stundenplan_Gesamtschule_Oberstufe_2024-25_zweites_Halbjahr_endgueltig_v3");
        select_usable_file(window, stem + QStringLiteral(".csv"));
        QCoreApplication::processEvents();
        QCOMPARE(rect_of(window, "file_var"), file_before);
        QCOMPARE(rect_of(window, "output_var"), output_before);
        QCOMPARE(rect_of(window, "choose_button"), choose_before);
        QCOMPARE(rect_of(window, "input_card"), card_before);
        QCOMPARE(window.size(), QSize(780, 700));

        check_cut_off_line(window, "file_var", stem + QStringLiteral(".csv"));
        // The output line shows the name derived from the input, with _SPH before the extension.
        // Its tooltip has to name the same folder as the source file.
        check_cut_off_line(window, "output_var", stem + QStringLiteral("_SPH.csv"));
    }

    // The notes panel shows the keyboard focus with a ring of two pixels in the colour of the buttons'
    // rings, drawn inside the card's border: the card and its text stay where they are.
    void focused_notes_panel_shows_a_ring() {
        kalvero::ConverterWindow& window = open_window();
        QTextEdit* notes = &show_many_notes(window);
        const QRect card = rect_of(window, "notes_card");
        // Two points at the middle of each side, the border pixel and the one inside it, which
        // together are the ring's two pixels.
        const QVector<QPoint> ring = {{card.left(), card.center().y()},   {card.left() + 1, card.center().y()},
                                      {card.right(), card.center().y()},  {card.right() - 1, card.center().y()},
                                      {card.center().x(), card.top()},    {card.center().x(), card.top() + 1},
                                      {card.center().x(), card.bottom()}, {card.center().x(), card.bottom() - 1}};

        window.setFocus();
        QVERIFY(!notes->hasFocus());
        const QImage unfocused = grab(window);
        // Without the focus these two pixels are border and card, so the ring replaces one of each
        // and its contrast is measured against both.
        QCOMPARE(at(unfocused, card.left(), card.center().y()), colors::NOTES_BORDER);
        QCOMPARE(at(unfocused, card.left() + 1, card.center().y()), colors::NOTES_CARD);

        notes->setFocus(Qt::TabFocusReason);
        QVERIFY(notes->hasFocus());
        const QImage focused = grab(window);
        QCOMPARE(rect_of(window, "notes_card"), card);
        for (const QPoint& point : ring) {
            QCOMPARE(at(focused, point.x(), point.y()), colors::NAVY);
            QVERIFY(contrast(at(focused, point.x(), point.y()), at(unfocused, point.x(), point.y())) >= 3.0);
        }
        // The third pixel is card again, so the ring is no thicker than two pixels.
        QCOMPARE(at(focused, card.left() + 2, card.center().y()), colors::NOTES_CARD);
        // Inside the ring only the text cursor is new.
        const QRect inside = card.adjusted(2, 2, -2, -2);
        // The cursor's rectangle is given in viewport coordinates and has to be moved into the
        // window's, as the images show the whole window.
        const QRect cursor(notes->viewport()->mapTo(&window, notes->cursorRect().topLeft()),
                           notes->cursorRect().size());
        // The cursor's place is painted over in both images, with one pixel more on each side for
        // its edges. The rest inside the ring must then be identical, so no text has moved.
        QCOMPARE(blanked(focused, cursor.adjusted(-1, -1, 1, 1)).copy(inside),
                 blanked(unfocused, cursor.adjusted(-1, -1, 1, 1)).copy(inside));
        QVERIFY(focused.copy(card) != unfocused.copy(card));

        // Taking the focus away has to restore the card exactly, without remains of the ring or
        // the text cursor.
        window.setFocus();
        QCOMPARE(grab(window).copy(card), unfocused.copy(card));
    }
};

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
