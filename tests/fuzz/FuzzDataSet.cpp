#include "FuzzTargets.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/BufData.h"
#include "dataset/CharacterSet.h"
#include "dataset/ValueText.h"
#include "dataset/DcmObj.h"
#include "dataset/Dump.h"
#include "decoder/Details.h"
#include "decoder/Identifiers.h"
#include "decoder/MsgRow.h"

namespace lt::fuzz {

namespace {

struct Encoding {
    std::string_view uid;
    bool explicitVR;
    bool bigEndian;
};

constexpr Encoding Encodings[3] = {
    {"1.2.840.10008.1.2", false, false},
    {"1.2.840.10008.1.2.1", true, false},
    {"1.2.840.10008.1.2.2", true, true},
};

DcmObj Read(std::span<const std::uint8_t> bytes, const Encoding& e) {
    BufData reader(bytes, e.bigEndian);
    DcmObj dataSet;
    dataSet.transferSyntax = std::string(e.uid);
    dataSet.explicitVR = e.explicitVR;
    dataSet.bigEndian = e.bigEndian;
    ReadDataSet(reader, dataSet);
    if (reader.Position() > bytes.size()) Fail("reader position past its bytes");
    return dataSet;
}

bool SameElement(const DcmTag& a, const DcmTag& b) {
    return a.group == b.group && a.element == b.element && a.vr == b.vr && a.length == b.length && a.data == b.data;
}

void ReadAndDump(std::span<const std::uint8_t> bytes, const Encoding& e, std::vector<std::string>& lines) {
    const DcmObj dataSet = Read(bytes, e);
    // The elements of a cut-off data set are the first elements of the whole one.
    const std::size_t cut = bytes.empty() ? 0 : bytes.size() * bytes[0] / 256;
    const DcmObj start = Read(bytes.first(cut), e);
    if (start.elements.size() > dataSet.elements.size()) Fail("a cut-off data set has more elements");
    for (std::size_t i = 0; i < start.elements.size(); ++i) {
        if (!SameElement(start.elements[i], dataSet.elements[i])) Fail("a cut-off data set reads other elements");
    }
    lines.clear();
    DumpDataSet(dataSet, lines, 0);
    GetText(dataSet, 0x0010, 0x0010);
    GetUS(dataSet, 0x0000, 0x0100);
    for (const DcmTag& tag : dataSet.elements) ValueDumpText(tag);
}

// The pixel data search over a data set that arrives in three parts must stop where one search
// over the whole of it stops.
void PixelSearchAgrees(std::span<const std::uint8_t> bytes, const Encoding& e) {
    std::size_t wholeOffset = 0;
    std::int32_t wholeDepth = 0;
    std::uint32_t wholeLength = 0;
    std::size_t wholeHeader = 0;
    const PixelSearch whole =
        FindPixelData(bytes, e.explicitVR, e.bigEndian, wholeOffset, wholeDepth, wholeLength, wholeHeader);

    std::size_t offset = 0;
    std::int32_t depth = 0;
    std::uint32_t length = 0;
    std::size_t header = 0;
    PixelSearch parts = PixelSearch::NeedMore;
    for (const std::size_t end : {bytes.size() / 3, bytes.size() * 2 / 3, bytes.size()}) {
        parts = FindPixelData(bytes.first(end), e.explicitVR, e.bigEndian, offset, depth, length, header);
        if (offset > end) Fail("pixel data search offset past its bytes");
        if (parts == PixelSearch::Found) break;
    }
    if (parts != whole) Fail("pixel data search in parts differs from the search over the whole");
    if (whole == PixelSearch::Found && (offset != wholeOffset || length != wholeLength || header != wholeHeader)) {
        Fail("pixel data found at another place when searched in parts");
    }
}

}  // namespace

// Input: the bytes of a data set, tried in each encoding.
void FuzzDataSet(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::string> lines;
    for (const Encoding& e : Encodings) {
        ReadAndDump(bytes, e, lines);
        const IdentifierScan scan = ScanIdentifiers(bytes, e.uid);
        if (scan.offset > size) Fail("identifier scan offset past its bytes");
        KeysText(bytes, e.uid);
        PixelSearchAgrees(bytes, e);
    }
    TrimText(std::string_view(reinterpret_cast<const char*>(data), size));

    // The bytes as a value in each kind of character set, and as a Specific Character Set
    // value: what comes out has passed the gate, so passing it again changes nothing.
    static constexpr std::string_view Terms[] = {"ISO_IR 192", "GB18030", "\\ISO 2022 IR 87\\ISO 2022 IR 159",
                                                 "ISO 2022 IR 13\\ISO 2022 IR 149", "\\ISO 2022 IR 58\\ISO 2022 IR 126"};
    for (std::string_view term : Terms) {
        const CharacterSet cs =
            CharacterSet::FromValue({reinterpret_cast<const std::uint8_t*>(term.data()), term.size()});
        const std::string text = ValueText(bytes, "PN", cs);
        if (SafeText(text) != text) Fail("a decoded value is not safe text");
    }
    const std::string own = ValueText(bytes, "LO", CharacterSet::FromValue(bytes));
    if (SafeText(own) != own) Fail("a decoded value is not safe text");

    // A row's details decode the command set and the kept data set from the row's own bytes.
    MsgRow row;
    row.cmdBytes.assign(data, data + size);
    row.dataBytes.assign(data, data + size);
    row.hasDataSet = true;
    row.dataSetLength = size + 1000;
    row.timingText = "Request sent\r\nin 1 s";
    // The three plain encodings are dumped above exactly as the details dump them; here the
    // others: deflated (not decoded), an unknown syntax (read as explicit VR little endian) and none.
    for (const std::string_view ts : {DeflatedUid, std::string_view("1.2.840.10008.1.2.4.50"), std::string_view()}) {
        row.transferSyntax = std::string(ts);
        DetailLines(row, lines);
    }
}

}  // namespace lt::fuzz
