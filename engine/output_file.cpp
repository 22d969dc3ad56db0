#include "engine/output_file.h"

#include "engine/error.h"
#include "engine/paths.h"

namespace kalvero {

void fail_writing(const std::filesystem::path& path, const std::string& reason) {
    throw KonverterError("Die Ausgabedatei „" + path_text(path) + "“ kann nicht geschrieben werden: " + reason + ".");
}

}  // namespace kalvero
