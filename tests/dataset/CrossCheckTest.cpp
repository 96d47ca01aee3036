// Data sets written by dcmtk and pydicom, read by ReadDataSet and compared element by
// element (tag, VR, length, value) with what dcmtk's dcmdump listed for the same file.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dataset/DcmObj.h"
#include "dataset/Dictionary.h"

namespace lt {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct DumpLine {
    std::uint16_t group = 0, element = 0;
    std::string vr;     // as dcmdump shows it ("na", "pi" for items and delimiters)
    std::string value;  // the text between the VR and the "#"
    std::uint32_t length = 0;
    int lineNo = 0;
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Lines of the data set part of a dcmdump listing; the delimiters dcmdump adds for
// re-encoding defined-length items and sequences are not in the stream and are skipped.
std::vector<DumpLine> ParseDcmdump(const std::string& path) {
    std::ifstream in(path);
    std::vector<DumpLine> out;
    std::string line;
    bool inDataSet = false;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.rfind("# Dicom-Data-Set", 0) == 0) inDataSet = true;
        const std::size_t start = line.find_first_not_of(' ');
        if (!inDataSet || start == std::string::npos || line[start] != '(') continue;
        if (line.find("for re-encod") != std::string::npos) continue;
        DumpLine d;
        d.lineNo = lineNo;
        d.group = static_cast<std::uint16_t>(std::stoul(line.substr(start + 1, 4), nullptr, 16));
        d.element = static_cast<std::uint16_t>(std::stoul(line.substr(start + 6, 4), nullptr, 16));
        d.vr = line.substr(start + 12, 2);
        const std::size_t hash = line.rfind(" #");
        d.value = line.substr(start + 15, hash - (start + 15));
        while (!d.value.empty() && d.value.back() == ' ') d.value.pop_back();
        std::string len = line.substr(hash + 2, line.find(',', hash) - hash - 2);
        len.erase(0, len.find_first_not_of(' '));
        d.length = len == "u/l" ? kUndefinedLength : static_cast<std::uint32_t>(std::stoul(len));
        out.push_back(d);
    }
    return out;
}

// dcmdump's "[...]" text with +Qo: octal escapes back to bytes.
std::string Unquote(const std::string& v) {
    std::string s = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, '\\')) out.push_back(part);
    return out;
}

std::uint64_t Load(const std::uint8_t* p, std::size_t n, bool be) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[be ? n - 1 - i : i]} << (8 * i);
    return v;
}

// Our value bytes shown the way dcmdump shows a value of VR `vr`.
void ExpectSameValue(const DumpLine& d, const std::string& vr, std::span<const std::uint8_t> value, bool be) {
    SCOPED_TRACE("dcmdump line " + std::to_string(d.lineNo) + ": " + d.value);
    if (d.value == "(no value available)" || d.value.rfind("(Sequence", 0) == 0 || d.value.rfind("(Item", 0) == 0 ||
        d.value.rfind("(PixelSequence", 0) == 0 || d.value.rfind("(ItemDelim", 0) == 0 ||
        d.value.rfind("(SequenceDelim", 0) == 0) {
        return;  // no value or a container: the length check covers it
    }
    if (d.value.front() == '[') {
        std::string ours(value.begin(), value.end());
        while (!ours.empty() && (ours.back() == ' ' || ours.back() == '\0')) ours.pop_back();
        EXPECT_EQ(ours, Unquote(d.value));
        return;
    }
    const std::vector<std::string> parts = Split(d.value);
    std::size_t size = 1;
    if (vr == "US" || vr == "SS" || vr == "OW") size = 2;
    if (vr == "UL" || vr == "SL" || vr == "FL" || vr == "AT" || vr == "OF" || vr == "OL") size = 4;
    if (vr == "FD" || vr == "OD" || vr == "SV" || vr == "UV" || vr == "OV") size = 8;
    ASSERT_EQ(value.size() / size, parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint8_t* p = value.data() + i * size;
        const std::uint64_t raw = Load(p, size, be && size > 1);
        if (vr == "FL" || vr == "OF") {
            EXPECT_FLOAT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(raw)), std::stof(parts[i]));
        } else if (vr == "FD" || vr == "OD") {
            // dcmdump prints doubles with 16 significant digits, not always the nearest.
            const double ours = std::bit_cast<double>(raw);
            EXPECT_NEAR(ours, std::stod(parts[i]), std::abs(ours) * 1e-14);
        } else if (vr == "AT") {
            char text[16];
            std::snprintf(text, sizeof text, "(%04x,%04x)", static_cast<unsigned>(Load(p, 2, be)),
                          static_cast<unsigned>(Load(p + 2, 2, be)));
            EXPECT_EQ(text, parts[i]);
        } else if (vr == "SS") {
            EXPECT_EQ(static_cast<std::int16_t>(raw), std::stol(parts[i]));
        } else if (vr == "SL") {
            EXPECT_EQ(static_cast<std::int32_t>(raw), std::stol(parts[i]));
        } else if (vr == "SV") {
            EXPECT_EQ(static_cast<std::int64_t>(raw), std::stoll(parts[i]));
        } else if (vr == "OB" || vr == "OW" || vr == "UN" || vr == "pi" || vr == "??") {
            EXPECT_EQ(raw, std::stoull(parts[i], nullptr, 16));
        } else {
            EXPECT_EQ(raw, std::stoull(parts[i]));
        }
    }
}

struct Flat {
    DcmTag tag;
    std::span<const std::uint8_t> value;
};

// The data set as a flat list, with the content of defined-length sequences and items
// parsed again in place (the way dcmdump lists it). Fragments of encapsulated pixel
// data are not data sets and stay as they are.
void Flatten(std::span<const std::uint8_t> bytes, bool explicitVR, bool be, std::vector<Flat>& out) {
    BufData reader(bytes, be);
    bool inPixelData = false;
    while (reader.Position() < reader.Size()) {
        Flat f;
        ASSERT_TRUE(reader.ReadTagView(f.tag, explicitVR, f.value)) << "at " << reader.Position();
        if (!explicitVR) {
            DictVR(f.tag);
            if (f.tag.vr == "UN" && f.tag.UndefinedLength()) f.tag.vr = "SQ";
        }
        out.push_back(f);
        if (f.tag.Is(0x7FE0, 0x0010) && f.tag.UndefinedLength()) inPixelData = true;
        if (f.tag.Is(0xFFFE, 0xE0DD)) inPixelData = false;
        const bool container = f.tag.vr == "SQ" || (f.tag.Is(0xFFFE, 0xE000) && !inPixelData);
        if (container && !f.value.empty()) Flatten(f.value, explicitVR, be, out);
    }
}

struct Fixture {
    const char* name;
    bool explicitVR;
    bool bigEndian;
};

// Skips the preamble, "DICM" and the group 0002 meta elements (always explicit VR little endian).
std::size_t BodyOffset(const Bytes& file) {
    if (file.size() < 132 || std::string(file.begin() + 128, file.begin() + 132) != "DICM") return 0;
    BufData reader(file);
    reader.SetPosition(132);
    DcmTag tag;
    std::span<const std::uint8_t> value;
    std::size_t body = 132;
    while (reader.ReadTagView(tag, true, value) && tag.group == 0x0002) body = reader.Position();
    return body;
}

TEST(CrossCheck, SameElementsAsDcmdump) {
    const Fixture fixtures[] = {
        {"mixed-explicit-le", true, false},
        {"mixed-implicit-le", false, false},
        {"mixed-explicit-be", true, true},
        {"mixed-explicit-le-undef", true, false},
        {"mixed-implicit-le-undef-nometa", false, false},
        {"mixed-explicit-be-undef-nometa", true, true},
        {"pydicom-encapsulated", true, false},
        {"pydicom-implicit-le-nometa", false, false},
    };
    for (const Fixture& fx : fixtures) {
        SCOPED_TRACE(fx.name);
        const std::string base = std::string(LT_FIXTURE_DIR) + "/datasets/" + fx.name;
        const Bytes file = ReadFile(base + ".dcm");
        const std::vector<DumpLine> expected = ParseDcmdump(base + ".dcmdump.txt");
        ASSERT_FALSE(file.empty());
        ASSERT_GT(expected.size(), 20u);
        const std::span<const std::uint8_t> body = std::span<const std::uint8_t>(file).subspan(BodyOffset(file));

        // The top-level list as ReadDataSet makes it.
        BufData reader(body, fx.bigEndian);
        DcmObj ds;
        ds.explicitVR = fx.explicitVR;
        ds.bigEndian = fx.bigEndian;
        ASSERT_TRUE(ReadDataSet(reader, ds));
        std::vector<Flat> flat;
        Flatten(body, fx.explicitVR, fx.bigEndian, flat);
        std::size_t top = 0;
        for (const Flat& f : flat) {
            if (top < ds.elements.size() && ds.elements[top].Is(f.tag.group, f.tag.element) &&
                ds.elements[top].length == f.tag.length) {
                EXPECT_TRUE(std::equal(f.value.begin(), f.value.end(), ds.elements[top].data.begin(),
                                       ds.elements[top].data.end()));
                ++top;
            }
        }
        EXPECT_EQ(top, ds.elements.size()) << "ReadDataSet's list is the top level of the flat walk";

        ASSERT_EQ(flat.size(), expected.size());
        for (std::size_t i = 0; i < flat.size(); ++i) {
            const Flat& f = flat[i];
            const DumpLine& d = expected[i];
            SCOPED_TRACE("element " + std::to_string(i) + " " + f.tag.KeyText());
            EXPECT_EQ(f.tag.group, d.group);
            EXPECT_EQ(f.tag.element, d.element);
            EXPECT_EQ(f.tag.length, d.length);
            if (!fx.explicitVR && f.tag.group % 2 == 1) {
                EXPECT_EQ(f.tag.vr, "UN");  // private: dcmdump guesses more than a standard dictionary
            } else if (f.tag.group != 0xFFFE) {
                EXPECT_EQ(f.tag.vr, d.vr);
            }
            ExpectSameValue(d, d.vr, f.value, fx.bigEndian);
        }
    }
}

}  // namespace
}  // namespace lt
