// The association report: one connection's rows as a self-contained HTML page.
#pragma once

#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

// The maker's web address, linked in the report's footer.
inline constexpr std::string_view MakerWebAddress = "https://www.velmarkenso.com";

// Pointers to the rows of a container of rows, of unique_ptrs or of pointers, in its order; the
// pointers live as long as the container's rows.
template <class Range>
std::vector<const MsgRow*> RowViews(const Range& rows) {
    std::vector<const MsgRow*> views;
    for (const auto& row : rows) {
        if constexpr (std::is_same_v<std::decay_t<decltype(row)>, MsgRow>) {
            views.push_back(&row);
        } else {
            views.push_back(&*row);
        }
    }
    return views;
}

// The report of connection `connection` (a "#" column text) built from all rows held, in their
// order: only the rows whose "#" is exactly that text are included. `seenOn` is SeenOnText's
// result. With `leaveOutPatientData` the patient data is removed (see PatientData.h). The
// document is UTF-8 without byte order mark; WriteReportFile adds one. `now` is the time the
// header gives as the report's.
std::string BuildAssociationReport(std::span<const MsgRow* const> rows, std::string_view connection,
                                   std::string_view seenOn, bool leaveOutPatientData, std::time_t now);
std::string BuildAssociationReport(std::span<const MsgRow* const> rows, std::string_view connection,
                                   std::string_view seenOn, bool leaveOutPatientData);

// Among the report's rows, the position of the request that the response at `position` answers,
// or -1: the earlier row the response's requestSeq names, else the nearest earlier request of the
// same command sent by the other side. When both rows carry a message ID, they must match.
int FindRequestRow(std::span<const MsgRow* const> reportRows, int position);

}  // namespace lt
