#include "cli/LogDir.h"

#include "base/PrivateFile.h"
#include "cli/Output.h"
#include "ui/DailyLog.h"

namespace lt {

bool LogDir::Open() {
    std::string reason;
    if (folder_.empty() || MakePrivateFolders(folder_, reason)) return true;
    ReportError(err_, "Cannot use the log folder " + folder_ + ": " + reason);
    return false;
}

void LogDir::Append(const std::vector<std::unique_ptr<MsgRow>>& rows, double now) {
    if (!Active() || rows.empty()) return;
    const std::string failure = AppendToDailyLog(folder_, rows, now);
    if (failure.empty()) return;
    failed_ = true;
    ReportError(err_, failure);
}

}  // namespace lt
