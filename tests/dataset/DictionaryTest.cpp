/*
 * Checks the tag dictionary from three sides. One test walks the whole table and looks each entry
 * up again, two compare chosen tags with a fixed VR and name, and the last runs the Python
 * generator and compares its output with the files in the source tree. The tests hand nothing on
 * to each other, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "dataset/Dictionary.h"

namespace lt {
namespace {

TEST(Dictionary, TableIsSortedEvenAndEveryEntryIsFound) {
    const auto entries = DictEntries();
    ASSERT_GT(entries.size(), 4000u);
    std::set<std::uint16_t> groups;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DictStruct& e = entries[i];
        // Group and element form one sortable number, so (0010,0020) becomes 0x00100020. The group
        // is widened before the shift because a promoted 16-bit value such as 0xFFFE would
        // overflow a signed int.
        const std::uint32_t key = (std::uint32_t{e.group} << 16) | e.element;
        // The table starts with (0000,0000), whose key 0 is not greater than the initial value of
        // previous. The strict comparison after that also rules out duplicate tags.
        if (i > 0) {
            ASSERT_LT(previous, key) << i;
        }
        previous = key;
        EXPECT_EQ(e.group % 2, 0) << e.group;
        EXPECT_EQ(std::string_view(e.vr).size(), 2u);
        EXPECT_FALSE(std::string_view(e.name).empty());
        // Compares addresses, not contents: the lookup must return a pointer into the same storage
        // that DictEntries() exposes, not to an equal copy.
        EXPECT_EQ(LookupDict(e.group, e.element), &e);
        groups.insert(e.group);
    }
    // A pinned count of distinct groups; it has to be changed when the table gains or loses a
    // whole group.
    EXPECT_EQ(groups.size(), 73u);
    EXPECT_EQ(LookupDict(0x0000, 0x0001)->name, std::string_view("Command Length to End (RET)"));
    EXPECT_EQ(LookupDict(0xFFFF, 0xFFFF), nullptr);  // above the last entry
}

// Shared by the next two tests. In Lookups a null vr means that LookupDict returns null, DictVR
// sets "UN" and DictName gives an empty text.
struct Expect {
    std::uint16_t group, element;
    const char* vr;  // nullptr: not in the dictionary
    const char* name;
};

TEST(Dictionary, Lookups) {
    const std::vector<Expect> cases = {
        {0x0010, 0x0010, "PN", "Patient's Name"},
        {0x0000, 0x0100, "US", "Command Field"},
        {0x0000, 0x0000, "UL", "Command Group Length"},
        {0x0002, 0x0000, "UL", "Group Length"},
        {0x0008, 0x0000, "UL", "Group Length"},
        {0x7FE0, 0x0000, "UL", "Group 7FE0 Length"},
        {0x7FE0, 0x0010, "OW", "Pixel Data"},
        {0x0028, 0x3002, "US", "LUT Descriptor"},
        {0x0028, 0x3006, "US", "LUT Data"},
        {0x0028, 0x1201, "OW", "Red Palette Color Lookup Table Data"},
        {0x6000, 0x0010, "US", "Overlay Rows"},
        {0x5000, 0x0005, "US", "Curve Dimensions (RET)"},
        {0xFFFE, 0xE000, "DL", "Item"},
        {0xFFFE, 0xE00D, "DL", "Item Delimitation Item"},
        {0xFFFE, 0xE0DD, "DL", "Sequence Delimitation Item"},
        {0x0072, 0x0081, "OV", "Selector OV Value"},
        {0x0009, 0x0010, nullptr, ""},  // private
        {0x6002, 0x0010, nullptr, ""},  // repeating group other than its base
        {0x6002, 0x3000, nullptr, ""},
        {0x0011, 0x0000, nullptr, ""},  // no group length fallback
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
        DcmTag tag;
        tag.group = c.group;
        tag.element = c.element;
        // Fills tag.vr from group and element alone, so those two must be set first.
        DictVR(tag);
        EXPECT_EQ(tag.vr, c.vr ? c.vr : "UN");
        EXPECT_EQ(DictName(tag), c.name);
        EXPECT_EQ(LookupDict(c.group, c.element) != nullptr, c.vr != nullptr);
    }
}

// These names end in the remains of a VR choice, for example "US or" beside the fixed VR "SS".
// Names are compared to the letter, including the double space before "(RET)" at (0028,1200).
TEST(Dictionary, EntriesWithAChoiceOfVrKeepTheirFixedVrAndName) {
    const std::vector<Expect> fixed = {
        {0x0028, 0x0104, "SS", "Smallest Valid Pixel Value US or (RET)"},
        {0x0028, 0x0105, "SS", "Largest Valid Pixel Value US or (RET)"},
        {0x0028, 0x0106, "SS", "Smallest Image Pixel Value US or"},
        {0x0028, 0x0107, "SS", "Largest Image Pixel Value US or"},
        {0x0028, 0x0108, "SS", "Smallest Pixel Value in Series US or"},
        {0x0028, 0x0109, "SS", "Largest Pixel Value in Series US or"},
        {0x0028, 0x0110, "SS", "Smallest Image Pixel Value in Plane US or"},
        {0x0028, 0x0111, "SS", "Largest Image Pixel Value in Plane US or"},
        {0x0028, 0x0120, "SS", "Pixel Padding Value US or"},
        {0x0028, 0x1100, "SS", "Gray Lookup Table Descriptor US or (RET)"},
        {0x0028, 0x1101, "SS", "Red Palette Color Lookup Table Descriptor US or"},
        {0x0028, 0x1102, "SS", "Green Palette Color Lookup Table Descriptor US or"},
        {0x0028, 0x1103, "SS", "Blue Palette Color Lookup Table Descriptor US or"},
        {0x0028, 0x1200, "US", "Gray Lookup Table Data US or SS or OW  (RET)"},
        {0x0040, 0x9211, "SS", "Real World Value Last Value Mapped US or"},
        {0x0040, 0x9216, "SS", "Real World Value First Value Mapped US or"},
        {0x0060, 0x3004, "SS", "Histogram First Bin Value US or"},
        {0x0060, 0x3006, "SS", "Histogram Last Bin Value US or"},
        {0x5000, 0x200C, "OB", "Audio Sample Data OW or (RET)"},
        {0x5000, 0x3000, "OB", "Curve Data OW or (RET)"},
        {0x5400, 0x0110, "OW", "Channel Minimum Value OB or"},
        {0x5400, 0x0112, "OW", "Channel Maximum Value OB or"},
        {0x5400, 0x100A, "OW", "Waveform Padding Value OB or"},
        {0x5400, 0x1010, "OW", "Waveform Data OB or"},
        {0x6000, 0x3000, "OW", "Overlay Data OB or"},
    };
    for (const Expect& c : fixed) {
        const DictStruct* e = LookupDict(c.group, c.element);
        // Must stop the test here, since the next lines dereference the entry.
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_STREQ(e->vr, c.vr) << c.name;
        EXPECT_STREQ(e->name, c.name);
    }
}

TEST(Dictionary, CommittedTableMatchesTheGenerator) {
    const std::string out = std::string(LT_BINARY_DIR) + "/dict-regen";
    // Only the .cpp path is passed, yet the header is compared as well, so the generator has to
    // write DictionaryTable.h into the same directory.
    const std::string cmd = "mkdir -p " + out + " && /usr/bin/python3 " LT_SOURCE_DIR "/tools/gen_dictionary.py " +
                            out + "/DictionaryTable.cpp 2>/dev/null";
    // A non-zero status from mkdir or from the script skips the test, so a machine without the
    // generator's needs does not report a failure.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "generator could not run (pydicom missing?)";
    // Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
    // cannot be opened reads as an empty string.
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    for (const char* file : {"DictionaryTable.cpp", "DictionaryTable.h"}) {
        EXPECT_EQ(read(out + "/" + file), read(std::string(LT_SOURCE_DIR) + "/src/dataset/" + file)) << file;
    }
}

}  // namespace
}  // namespace lt
