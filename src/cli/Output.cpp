#include "cli/Output.h"

#include <cerrno>
#include <cstring>

#include "dataset/DiagLog.h"

namespace lt {

bool ApplyCaptureFilter(TcpTracker& tracker, const CliOptions& options, std::FILE* err) {
    tracker.SetPortFilter(options.ports);
    std::string error;
    if (!tracker.SetIpFilter(options.ips, error)) {
        ReportError(err, error);
        return false;
    }
    return true;
}

DiagLogTarget::~DiagLogTarget() { SetDiagLogFile(""); }

bool OpenDiagLog(const CliOptions& options, std::FILE* err) {
    std::string reason;
    if (options.diagLog.empty() || SetDiagLogFile(options.diagLog, &reason)) return true;
    ReportError(err, "Cannot open " + options.diagLog + ": " + reason);
    return false;
}

void ReportError(std::FILE* err, std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
}

bool Output::Write(std::string_view text) {
    if (error_ != 0) return false;
    errno = 0;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) error_ = errno != 0 ? errno : EIO;
    return error_ == 0;
}

std::string Output::ErrorText() const {
    return std::string("Cannot write the output: ") + std::strerror(error_);
}

}  // namespace lt
