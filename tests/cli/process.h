#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvero::testing {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
    bool timed_out = false;
};

/// Runs a program with arguments in a working folder, with standard input closed, and collects
/// its output. A process that outlives the timeout is killed. On Windows the arguments are UTF-8 and
/// reach the program through its wide command line.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir,
                          std::chrono::seconds timeout = std::chrono::seconds(60));

/// A temporary program folder with a copy of the built executable and, unless told otherwise, the
/// default mapping files beside it.
class ProgramFolder {
public:
    explicit ProgramFolder(bool with_mapping_files = true);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    std::filesystem::path program_dir() const { return root_ / "programm"; }
    /// The copy of the executable, under the built one's name (kalvero-konverter or kalvero-konverter.exe).
    std::filesystem::path executable() const {
        return program_dir() / std::filesystem::path(KALVERO_EXECUTABLE).filename();
    }
    /// A folder for the user's files.
    std::filesystem::path work_dir() const { return root_ / "daten"; }

    ProcessResult run(const std::vector<std::string>& args,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) const;

private:
    std::filesystem::path root_;
};

}  // namespace kalvero::testing
