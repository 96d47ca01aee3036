#include "dataset/CharacterSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "dataset/Dictionary.h"
#include "dataset/Dump.h"
#include "dataset/ValueText.h"

namespace lt {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string Decoded(std::string_view term, std::string_view value, std::string_view vr = "PN") {
    const Bytes t = B(term);
    const Bytes v = B(value);
    return ValueText(v, vr, CharacterSet::FromValue(t));
}

// Every data set pydicom wrote in a character set reads back as pydicom reads it: the values
// of the elements, and the Patient's Name line of the dump.
TEST(CharacterSet, DataSetsWrittenByPydicomReadAsPydicomReadsThem) {
    const std::filesystem::path dir = std::filesystem::path(LT_FIXTURE_DIR) / "datasets";
    const std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> tags = {
        {"PatientName", {0x0010, 0x0010}},      {"PatientID", {0x0010, 0x0020}},
        {"AccessionNumber", {0x0008, 0x0050}},  {"StudyDescription", {0x0008, 0x1030}},
        {"StudyComments", {0x0032, 0x4000}},
    };
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("charset-") || entry.path().extension() != ".dcm") continue;
        SCOPED_TRACE(name);
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), {});
        BufData reader(file, false);
        DcmObj ds;
        ds.explicitVR = true;
        ASSERT_TRUE(ReadDataSet(reader, ds));
        const DcmTag* sc = FindTag(ds, 0x0008, 0x0005);
        ASSERT_NE(sc, nullptr);
        const CharacterSet cs = CharacterSet::FromValue(sc->data);
        EXPECT_TRUE(cs.Declared());

        std::ifstream expected(std::filesystem::path(entry.path()).replace_extension(".txt"));
        std::string line;
        int checked = 0;
        while (std::getline(expected, line)) {
            const std::size_t tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos);
            const auto [group, element] = tags.at(line.substr(0, tab));
            const std::string value = line.substr(tab + 1);
            const DcmTag* tag = FindTag(ds, group, element);
            ASSERT_NE(tag, nullptr) << line;
            EXPECT_EQ(ValueText(tag->data, tag->vr, cs), value) << line;
            ++checked;
            if (group == 0x0010 && element == 0x0010) {
                std::vector<std::string> lines;
                DumpDataSet(ds, lines, 0);
                bool found = false;
                for (const std::string& l : lines) {
                    if (l.starts_with("(0010,0010)")) found = l.ends_with("  " + value);
                }
                EXPECT_TRUE(found) << value;
            }
        }
        EXPECT_EQ(checked, 5);
    }
    EXPECT_GE(files, 20);
}

TEST(CharacterSet, EdgesOfTheDecoding) {
    struct Case {
        const char* term;
        std::string value;
        const char* vr;
        std::string text;
    };
    const Case cases[] = {
        // No term, or a term not known: the default rule (escape sequences dropped, UTF-8 or 1252).
        {"", "\x1B$B;3ED\x1B(B", "PN", ";3ED"},
        {"ISO_IR 999", "J\xE9r\xF4me", "PN", "J\xC3\xA9r\xC3\xB4me"},
        // Other VRs keep the default rule even when a set is declared.
        {"ISO_IR 144", "\xC8\xE2", "CS", "\xC3\x88\xC3\xA2"},
        {"ISO_IR 144", "\xC8\xE2", "SH", "\xD0\xA8\xD1\x82"},
        // ISO 8859-1 has no characters at 0x80-0x9F: C1 controls, shown as escapes.
        {"ISO_IR 100", "A\x9B" "B", "LO", "A\\x9BB"},
        // Printable ASCII reads as it is in every set, trimmed.
        {"ISO_IR 100", " Doe^John ", "PN", "Doe^John"},
        {"\\ISO 2022 IR 87", "Yamada^Taro", "PN", "Yamada^Taro"},
        {"GB18030", "Wang^Fang", "LO", "Wang^Fang"},
        // ISO_IR 192 is UTF-8 only: a byte that is no UTF-8 becomes U+FFFD, no 1252 fallback.
        {"ISO_IR 192", "M\xFCller", "PN", "M\xEF\xBF\xBDller"},
        {"ISO_IR 192", "abc\xE2\x80\xAE" "def", "LO", "abc\\u202Edef"},
        // Bytes with the high bit set and no G1 set declared are not characters; with one declared
        // but not designated, they are read in it.
        {"\\ISO 2022 IR 87", "A\xB1" "B", "PN", "A\xEF\xBF\xBD" "B"},
        {"\\ISO 2022 IR 58", "Zhang^XiaoDong=\xD5\xC5^\xD0\xA1\xB6\xAB=", "PN",
         "Zhang^XiaoDong=\xE5\xBC\xA0^\xE5\xB0\x8F\xE4\xB8\x9C="},
        {"\\ISO 2022 IR 58", "Zhang^XiaoDong=\x1B$)A\xD5\xC5^\x1B$)A\xD0\xA1\xB6\xAB=", "PN",
         "Zhang^XiaoDong=\xE5\xBC\xA0^\xE5\xB0\x8F\xE4\xB8\x9C="},
        // A kanji cut in half at the end of the value.
        {"\\ISO 2022 IR 87", "\x1B$B;3E", "PN", "\xE5\xB1\xB1\xEF\xBF\xBD"},
        // An escape sequence of no set known here stays visible.
        {"\\ISO 2022 IR 87", "A\x1B(ZB", "PN", "A\\x1B(ZB"},
        // A component delimiter returns to the initial sets; "\" inside kanji is no delimiter.
        {"\\ISO 2022 IR 100\\ISO 2022 IR 126", "\x1B-F\xC1^\xC1", "PN", "\xCE\x91^\xC3\x81"},
        {"\\ISO 2022 IR 100\\ISO 2022 IR 126", "\x1B-F\xC1^\xC1", "LO", "\xCE\x91^\xCE\x91"},
        {"\\ISO 2022 IR 87", "\x1B$B\x24\x5C\x1B(B", "LO", "\xE3\x81\xBC"},
        // GB18030 four-byte sequence, and a GBK byte that starts nothing.
        {"GB18030", "\x94\x39\xFC\x36", "LO", "\xF0\x9F\x98\x80"},
        {"GBK", "\xFF", "LO", "\xEF\xBF\xBD"},
        // The NUL ends the value, trailing spaces are trimmed.
        {"ISO_IR 126", std::string("\xC1\xE2\0junk", 7), "PN", "\xCE\x91\xCE\xB2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decoded(c.term, c.value, c.vr), c.text) << c.term << " " << c.vr << " " << c.value;
    }
}

}  // namespace
}  // namespace lt
