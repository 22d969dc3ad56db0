// Draws the converter window in its four states into PNG files for the README:
// window-initial.png, window-file-ready.png, window-warnings.png and window-refused.png.
// Runs without a display (QT_QPA_PLATFORM=offscreen); the dialogs are answered by a script, and
// the conversion is the real one, with sample mapping files written next to the sample export.
//
//     render-screenshots <output folder>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "engine/core/conversion_run.h"
#include "engine/files/conversion_run.h"
#include "engine/files/paths.h"
#include "window/converter_window.h"
#include "window/dialogs.h"

namespace {

class ScriptedDialogs final : public kalvero::Dialogs {
public:
    std::deque<QString> answers;

    QString open_file(QWidget*, const QString&, const QVector<kalvero::FileFilter>&, const QString&) override {
        if (answers.empty()) return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void show_error(QWidget*, const QString&, const QString&) override {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
};

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// A timetable of 1234 records with a repeated Id, an empty Id and two subjects that the mapping
/// lacks, so that the conversion has check notes to show.
std::string sample_timetable() {
    const char* subjects[] = {"Ma", "De", "En", "Bio", "Ph", "Ku"};
    const char* classes[] = {"G5", "R7b", "H10a", "G6", "Q1/Q2", "F9a"};
    const char* teachers[] = {"MUE", "SCH", "KLE", "WEB", "BRA"};
    std::string text = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";
    for (int i = 0; i < 1234; ++i) {
        std::string id = std::to_string(100 + i);
        if (i == 16) id = "115";
        if (i == 238) id = "";
        std::string subject = subjects[i % 6];
        if (i == 400) subject = "Astro";
        if (i == 811) subject = "Infk";
        text += id + ";" + teachers[i % 5] + ";" + subject + ";;" + std::to_string(101 + i % 30) + ";" +
                std::to_string(1 + i % 5) + ";" + std::to_string(2 + i % 14) + ";A;" + classes[i % 6] + "\r\n";
    }
    return text;
}

bool save(QWidget& window, const QDir& folder, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = folder.filePath(name);
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "FEHLER: %s konnte nicht geschrieben werden.\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

void write_samples(const std::filesystem::path& folder) {
    write_file(folder / "Stundenplan_2024-25.csv", sample_timetable());
    write_file(folder / "Schulportal_Export.csv",
               "Id;Lehrkraftkürzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n1;MUE;M;;101;1;1;A;05G\r\n");
    write_file(folder / "Fach_Mapping.csv",
               "WinStupas;Schulportal\r\nMa;M\r\nDe;D\r\nEn;E\r\nBio;BIO\r\nPh;PH\r\nKu;KU\r\n");
    write_file(folder / "GOS_Tutorien_Mapping.csv", "Bereich;Tutorium\r\nQ1/Q2;Q1a\r\nQ1/Q2;Q1b\r\n");
}

/// The window at start, with a file chosen, after a conversion with notes, and with a refused file.
bool render_states(const QDir& work, const QDir& target) {
    const std::filesystem::path folder = work.path().toStdString();
    ScriptedDialogs dialogs;
    kalvero::ConverterWindow::Options options;
    options.convert = [folder](const std::filesystem::path& input, const std::filesystem::path& output) {
        return kalvero::convert_file(input, output, folder / "GOS_Tutorien_Mapping.csv", folder / "Fach_Mapping.csv");
    };
    bool ok = true;
    {
        kalvero::ConverterWindow window(dialogs, options);
        window.show();
        ok &= save(window, target, QStringLiteral("window-initial.png"));
        dialogs.answers.push_back(work.filePath(QStringLiteral("Stundenplan_2024-25.csv")));
        window.choose_input();
        ok &= save(window, target, QStringLiteral("window-file-ready.png"));
        window.convert();
        ok &= save(window, target, QStringLiteral("window-warnings.png"));
    }
    {
        kalvero::ConverterWindow window(dialogs, options);
        window.show();
        dialogs.answers.push_back(work.filePath(QStringLiteral("Schulportal_Export.csv")));
        window.choose_input();
        ok &= save(window, target, QStringLiteral("window-refused.png"));
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kalvero::prepare_application(app);
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: render-screenshots ZIELORDNER\n");
        return 2;
    }
    const QDir target(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;
    if (!target.exists() || !work.isValid()) {
        std::fprintf(stderr, "FEHLER: Ordner fehlt.\n");
        return 1;
    }
    write_samples(work.path().toStdString());
    return render_states(QDir(work.path()), target) ? 0 : 1;
}
