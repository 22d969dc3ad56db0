/*
 * Runs one conversion from file to file: loads both mapping tables, reads and decodes the input,
 * converts the text and commits the output. FileOutput adapts OutputFile to the interface that
 * convert_text writes to. A failure at any step leaves by exception before commit() completes.
 */
#include "engine/files/conversion_run.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/files/big_buffer.h"
#include "engine/files/mapping_files.h"
#include "engine/files/reading.h"

namespace kalvero {

namespace {

// The output file, made only when the run has checked the header.
class FileOutput : public SphOutput {
public:
    // Keeps a reference and a pointer, not copies: path and folder must outlive this object.
    FileOutput(const std::filesystem::path& path, OutputName name, const OutputFolder* folder)
        : path_(path), name_(name), folder_(folder) {}
    void open() override { file_.emplace(path_, name_, folder_); }
    void write(std::string_view bytes) override { file_->write(bytes); }
    // Requires that open() has run, since file_ is empty until then.
    std::string commit() { return file_->commit(); }

private:
    const std::filesystem::path& path_;
    const OutputName name_;
    const OutputFolder* folder_;
    std::optional<OutputFile> file_;
};

}  // namespace

ConversionResult convert_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                              const std::optional<std::filesystem::path>& tutorien_config_path,
                              const std::optional<std::filesystem::path>& fach_mapping_path, OutputName output_name) {
    // Loaded first, so a faulty mapping file ends the run before the input is read.
    const TutorienTable tutorien = load_tutorien_config(tutorien_config_path);
    const FachMapping fach_mapping = load_fach_mapping(fach_mapping_path);
    // A derived output goes into the very folder the input is read from.
    std::optional<OutputFolder> folder;
    if (output_name == OutputName::Derived) folder.emplace(output_path.parent_path());
    const DecodedText source =
        read_source_text(input_path, FileRole::winstupas_export, folder ? folder->path_of(input_path.filename()) : "");
    FileOutput output(output_path, output_name, folder ? &*folder : nullptr);
    ConversionResult result = convert_text(source.text, tutorien, fach_mapping, output, big_memory(), source.kind);
    // Reached only when the conversion returned normally; a note, if there is one, joins the
    // result.
    if (std::string note = output.commit(); !note.empty()) result.output_notes.push_back(std::move(note));
    return result;
}

}  // namespace kalvero
