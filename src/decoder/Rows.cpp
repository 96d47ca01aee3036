// Row creation and hand-over.
#include "decoder/DicomDecoder.h"

#include "capture/Packet.h"
#include "vocabulary/TextFormat.h"

namespace lt {

std::string DicomDecoder::EndpointText(const TcpConn& c, const ConnDec& d, int side) {
    const std::string& ae = side == 0 ? d.callingAe : d.calledAe;
    const std::uint32_t ip = side == 0 ? c.clientIp : c.serverIp;
    if (!ae.empty()) return ae + " (" + IpToText(ip) + ")";
    return IpToText(ip) + ":" + std::to_string(side == 0 ? c.clientPort : c.serverPort);
}

std::unique_ptr<MsgRow> DicomDecoder::NewRow(const TcpConn& c, const ConnDec& d, int side, double t,
                                             std::string_view command, std::string_view status, RowKind kind,
                                             std::string_view details) const {
    auto row = std::make_unique<MsgRow>();
    row->kind = kind;
    row->side = static_cast<std::int8_t>(side);
    row->cols[ColNum] = std::to_string(c.id);
    row->cols[ColTime] = TimeText(t);
    row->cols[ColSource] = EndpointText(c, d, side);
    row->cols[ColDest] = EndpointText(c, d, 1 - side);
    row->cols[ColCommand] = command;
    row->cols[ColStatus] = status;
    row->detailText = details;
    return row;
}

void DicomDecoder::AddRow(std::unique_ptr<MsgRow> row) {
    std::size_t size = 0;
    for (const std::string& col : row->cols) size += col.size() + 1;
    std::string& search = row->searchText;
    search.clear();
    search.reserve(size);
    for (const std::string& col : row->cols) {
        for (char ch : col) search.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
        search.push_back('\t');
    }
    newRows.push_back(std::move(row));
}

}  // namespace lt
