// Started from a copy in a folder of its own beside the mapping files, does to its own file what a
// package update or a user does while the program runs, then converts a file with the mapping files
// of its program folder, as the open window's next conversion would:
//   program_folder_probe delete|replace|move-folder|delete-folder INPUT OUTPUT
// delete removes the file, replace renames a new file over it (as dpkg installs a new version),
// move-folder renames the folder that holds it, delete-folder removes that folder. Prints the program folder and the record count, or
// the message of the failure with status 1.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/files/conversion_run.h"
#include "engine/files/paths.h"
#include "engine/files/program_folder.h"

namespace fs = std::filesystem;

namespace {

void change_own_file(const std::string& how) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (how == "delete") {
        fs::remove(self);
    } else if (how == "replace") {
        const fs::path update = self.string() + ".dpkg-new";
        fs::copy_file(self, update);
        fs::rename(update, self);
    } else if (how == "move-folder") {
        fs::rename(self.parent_path(), self.parent_path().string() + "-verschoben");
    } else {
        fs::remove_all(self.parent_path());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    try {
        change_own_file(argv[1]);
        std::cout << kalvero::path_text(kalvero::get_app_dir()) << "\n";
        std::cout << kalvero::convert_file(argv[2], argv[3]).count << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
