#pragma once

#include <QSize>
#include <QString>
#include <QTextEdit>

class QLabel;

namespace kalvero {

/// The check notes: read-only, selectable text that wraps at NOTES_WRAP_WIDTH pixels. It is as
/// high as its text while there is room; beyond that it scrolls with the wheel and the keyboard,
/// without a scroll bar, line by line: it shows whole lines only, and while more follow below, its
/// last line says so and how to reach them. Tab reaches it whenever it holds notes, and the arrow
/// keys move a text cursor through them line by line, which screen readers follow; its card shows a
/// focus ring while it has the focus.
///
/// The card leaves NOTES_PADDING pixels on either side, so the view is a little narrower than the
/// lines: a line longer than the view is cut off at its right edge. The view never scrolls
/// sideways.
class NotesView : public QTextEdit {
public:
    explicit NotesView(QWidget* parent);

    /// Shows `text`, one note per line, from its first line.
    void set_notes(const QString& text);

    // The width is the card's; only the height follows the text.
    QSize sizeHint() const override { return {0, content_height_}; }
    QSize minimumSizeHint() const override { return {0, line_height_}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void keep_lines_at_left_edge();
    void add_more_line();
    void fit_whole_lines();
    void snap_to_line(int value);
    int height_of(QString text) const;

    int content_height_ = 0;
    int line_height_ = 0;
    int shown_from_ = 0;
    bool fitting_ = false;
    QLabel* more_ = nullptr;
};

}  // namespace kalvero
