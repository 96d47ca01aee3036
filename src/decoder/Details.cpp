#include "decoder/Details.h"

#include <cstdint>
#include <exception>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "dataset/Dump.h"
#include "dataset/SyntaxGuess.h"
#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"

namespace lt {

namespace {

constexpr std::string_view ImplicitLittle = "1.2.840.10008.1.2";
constexpr std::string_view ExplicitBig = "1.2.840.10008.1.2.2";
constexpr std::string_view Deflated = "1.2.840.10008.1.2.1.99";
constexpr std::uint64_t MaxKeptDataBytes = 1'048'576;  // the decoder keeps at most this much of a data set

// Reads the bytes as a data set of the given encoding and appends its dump. A read failure ends the
// element list; the elements read before it are shown, the reason went to the diagnostic log.
void DumpBytes(const std::vector<std::uint8_t>& bytes, std::string_view transferSyntax, bool explicitVR,
               bool bigEndian, std::vector<std::string>& lines) {
    BufData reader(bytes, bigEndian);
    DcmObj dataSet;
    dataSet.transferSyntax = std::string(transferSyntax);
    dataSet.explicitVR = explicitVR;
    dataSet.bigEndian = bigEndian;
    ReadDataSet(reader, dataSet);
    DumpDataSet(dataSet, lines, 0);
}

void DimseLines(const MsgRow& row, std::vector<std::string>& lines) {
    if (!row.differText.empty()) {
        lines.push_back(row.differText + ".");
        lines.emplace_back();
    }
    if (!row.subOperationText.empty()) {
        AppendTextLines(row.subOperationText, lines);
        lines.emplace_back();
    }
    if (!row.timingText.empty()) {
        AppendTextLines(row.timingText, lines);
        lines.emplace_back();
    }
    lines.push_back("Command, " + CountText(row.cmdBytes.size()) + " bytes (Implicit VR Little Endian)");
    DumpBytes(row.cmdBytes, ImplicitLittle, false, false, lines);

    if (!row.hasDataSet) return;
    lines.emplace_back();
    const std::string length = CountText(row.dataSetLength);
    if (row.transferSyntax.empty()) {
        lines.push_back("Data set, " + length +
                        " bytes. Not decoded: the capture started after the association was negotiated, so "
                        "the transfer syntax is not known.");
        return;
    }
    lines.push_back("Data set, " + length + " bytes (" +
                    (row.encapsulatedGuess ? std::string(EncapsulatedGuessName) : UidName(row.transferSyntax)) + ")");
    if (row.syntaxGuessed) lines.emplace_back("Transfer syntax guessed from the data: the association was not captured.");
    if (row.transferSyntax == Deflated) {
        lines.emplace_back("Not decoded: deflated transfer syntax.");
        return;
    }
    if (!row.dataBytes.empty()) {
        DumpBytes(row.dataBytes, row.transferSyntax, row.transferSyntax != ImplicitLittle,
                  row.transferSyntax == ExplicitBig, lines);
    }
    const std::uint64_t kept = row.dataBytes.size();
    if (row.dataSetLength > kept) {
        // A data set cut by the size limit before any Pixel Data is no image cut at its pixels.
        const bool capped = !row.keptToPixelData && row.dataSetLength > MaxKeptDataBytes;
        lines.push_back((capped ? "The rest of the data set (over 1 MiB) is not kept ("
                                : "Pixel data and what follows it are not kept (") +
                        CountText(row.dataSetLength - kept) + " bytes).");
    }
}

}  // namespace

void AppendTextLines(std::string_view text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

void DetailLines(const MsgRow& row, std::vector<std::string>& lines) {
    lines.clear();
    if (!row.detailText.empty()) {
        AppendTextLines(row.detailText, lines);
        return;
    }
    if (row.cmdBytes.empty()) return;
    // The lines made before an exception stay; the exception becomes the last line.
    try {
        DimseLines(row, lines);
    } catch (const std::exception& e) {
        lines.push_back(std::string("Error decoding: ") + e.what());
    } catch (...) {
        lines.emplace_back("Error decoding: unknown error");
    }
}

}  // namespace lt
