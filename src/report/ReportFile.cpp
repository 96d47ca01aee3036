/*
 * Builds the file name and the seen-on text of a saved report, and writes the report itself
 * through PrivateReplacement, whose steps run in order and stop at the first that fails.
 */
#include "report/ReportFile.h"

#include <limits.h>
#include <unistd.h>

#include "base/PrivateFile.h"

namespace lt {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::string ReportFileName(std::string_view connection, std::time_t now) {
    std::tm local{};
    // This all-zero stamp stays when the time cannot be converted.
    char stamp[32] = "00000000-000000";
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return "DICOM-association-" + std::string(connection) + "-" + stamp + ".html";
}

std::string SeenOnText(bool fileShown, std::string_view filePath) {
    if (!fileShown) return ComputerSeenOnText();
    const std::size_t slash = filePath.rfind('/');
    return "file " + std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
}

std::string ComputerSeenOnText() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is not offered to gethostname, so a name cut to fit still ends in a zero.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this computer";
    return std::string("computer ") + name;
}

bool WriteReportFile(const std::string& path, std::string_view document, std::string& error) {
    PrivateReplacement file;
    return file.Begin(path, error) && file.Write(Utf8Bom, error) && file.Write(document, error) &&
           file.Commit(error);
}

}  // namespace lt
