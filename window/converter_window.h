#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include <QPointF>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "engine/core/conversion_run.h"
#include "engine/core/source_check.h"
#include "engine/files/conversion_run.h"
#include "engine/files/source_check.h"
#include "window/badge.h"
#include "window/dialogs.h"
#include "window/panels.h"

class QApplication;
class QLabel;

namespace kalvero {

class NotesView;

/// The conversion the window runs; kalvero::convert_file unless a test passes another.
using ConvertHook =
    std::function<ConversionResult(const std::filesystem::path& input, const std::filesystem::path& output)>;

/// How the window reads a chosen file, once, for its header, encoding and record count;
/// kalvero::inspect_source unless a test passes another.
using InspectHook = std::function<SourceInspection(const std::filesystem::path& input)>;

/// Fusion style with its own palette, so that the window looks the same on every system, German
/// numbers and dates, and Qt's German texts for its own dialogs: compiled into the program (on
/// Windows), from Qt's translations folder (the package depends on Qt's translations) or from a
/// "translations" folder beside the program.
void prepare_application(QApplication& app);

/// What a test or the screenshot tool may replace in the window.
struct WindowOptions {
    /// Runs the conversion; kalvero::convert_file when empty.
    ConvertHook convert;
    /// Reads a chosen file for its header, encoding and record count; kalvero::inspect_source when
    /// empty.
    InspectHook inspect;
    /// The badge image; the text badge stands in when it cannot be loaded.
    QString badge_resource = BADGE_RESOURCE;
};

/// The converter window: choose a WinStupas export, see it tested and counted, convert it.
class ConverterWindow : public QWidget {
    Q_OBJECT
public:
    using Options = WindowOptions;

    /// `dialogs` must outlive the window.
    explicit ConverterWindow(Dialogs& dialogs, WindowOptions options = {}, QWidget* parent = nullptr);
    ~ConverterWindow() override;

    /// Asks for a WinStupas file and tests it; cancelling changes nothing.
    void choose_input();
    /// Tests a file and, when it is usable, selects it; otherwise refuses it with an error box.
    /// The dialog and a file dropped onto the window both end here.
    void select_input(const QString& path);
    /// Converts the selected file; warns when there is none.
    void convert();
    /// Writes the status line, in SUCCESS colour for a success, else in MUTED.
    void set_status(const QString& text, bool success = false);

    const std::optional<std::filesystem::path>& selected_path() const noexcept { return selected_path_; }
    const std::optional<std::filesystem::path>& output_path() const noexcept { return output_path_; }
    bool converting() const noexcept { return converting_; }
    /// True when the badge image is shown, false when the text badge stands in.
    bool badge_image_shown() const noexcept { return badge_image_shown_; }
    /// Where the file dialog opens: the folder of the file chosen last, else the user's documents
    /// folder (the home folder when there is none).
    QString dialog_folder() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    /// Enter and Return press the focused button, as Space does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_layout(const QString& badge_resource);
    QWidget* build_body();
    void connect_actions();
    std::optional<ConversionResult> run_conversion(QString& failure);
    void show_result(const ConversionResult& result);
    void refuse_input(const QString& message);
    /// Sets each button's hover state from the pointer's place (none: outside the window).
    void sync_hover(std::optional<QPointF> pointer);
    void set_notes(const QString& text);
    void update_buttons();

    Dialogs& dialogs_;
    ConvertHook convert_hook_;
    InspectHook inspect_hook_;
    std::optional<std::filesystem::path> selected_path_;
    std::optional<std::filesystem::path> output_path_;
    bool converting_ = false;
    bool badge_image_shown_ = false;
    QString last_folder_;

    QLabel* file_label_ = nullptr;
    QLabel* file_detail_label_ = nullptr;
    QLabel* output_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QWidget* notes_card_ = nullptr;
    NotesView* notes_view_ = nullptr;
    QPushButton* choose_button_ = nullptr;
    PrimaryButton* convert_button_ = nullptr;
};

}  // namespace kalvero
