// What the window's "Save report of this association..." command needs besides the document:
// its texts, the proposed file name, the seen-on text and writing the file.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace lt {

// Information box when no row of the shown list is selected.
inline constexpr std::string_view ReportSelectRowText = "Select a row of the association first.";
// The Yes/No/Cancel question; "Yes" leaves the patient data out.
inline constexpr std::string_view ReportQuestionText =
    "Leave the patient data out of the report?\n\nRecommended when the report goes to another company: patient "
    "names and IDs, accession numbers and physician names are removed.";
// Error box when writing fails: this text followed by the reason.
inline constexpr std::string_view ReportSaveFailedText = "Could not save the report: ";
// The save dialog's default extension.
inline constexpr std::string_view ReportExtension = "html";

// "DICOM-association-" + connection + "-" + local time as "yyyymmdd-hhnnss" + ".html".
std::string ReportFileName(std::string_view connection, std::time_t now);

// The seen-on text: "file " + the file's name without its folder when the list shows a capture
// file (`fileShown`), otherwise ComputerSeenOnText().
std::string SeenOnText(bool fileShown, std::string_view filePath);
// "computer " + the computer's name, or "this computer" when the system cannot give it.
std::string ComputerSeenOnText();

// Writes the UTF-8 byte order mark and the document to a new file readable and writable by its
// owner only (it may hold patient data) that then replaces `path`. A symbolic link, anything but a
// regular file, another user's file and a file with other hard links are refused and left as they
// are. On failure returns false with the reason in `error` (for ReportSaveFailedText).
bool WriteReportFile(const std::string& path, std::string_view document, std::string& error);

}  // namespace lt
