// Removal of patient data: tags, keys, dump lines, query summaries, aliases.
#include "report/PatientData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/BufData.h"
#include "dataset/DcmObj.h"
#include "dataset/Dump.h"
#include "dataset/TestBytes.h"

namespace lt::test {
namespace {

// The dump entries of an explicit VR little endian data set, as the details show them.
std::vector<std::string> DumpOf(const Bytes& bytes) {
    BufData reader(bytes, false);
    DcmObj dataSet;
    dataSet.explicitVR = true;
    dataSet.transferSyntax = "1.2.840.10008.1.2.1";
    ReadDataSet(reader, dataSet);
    std::vector<std::string> lines;
    DumpDataSet(dataSet, lines, 0);
    return lines;
}

std::string DumpLineOf(std::uint16_t g, std::uint16_t e, std::string_view vr, std::string_view value) {
    const std::vector<std::string> lines = DumpOf(El(kExplicitLE, g, e, vr, Str(value)));
    return lines.empty() ? std::string() : lines.front();
}

TEST(PatientTags, TableAndPersonNames) {
    struct Case {
        std::uint16_t group, element;
        bool patient, removed;
    };
    const Case cases[] = {
        {0x0010, 0x0010, true, true},   // Patient's Name
        {0x0010, 0x0020, true, true},   // Patient ID
        {0x0010, 0x0030, true, true},   // Patient's Birth Date
        {0x0010, 0x1002, true, true},   // Other Patient IDs Sequence
        {0x0010, 0xFFFF, true, true},   // the rest of the group
        {0x0008, 0x0050, true, true},   // Accession Number
        {0x0008, 0x0090, true, true},   // Referring Physician's Name
        {0x0008, 0x1050, true, true},   // Performing Physician's Name
        {0x0008, 0x1070, true, true},   // Operators' Name
        {0x0032, 0x1032, true, true},   // Requesting Physician
        {0x0040, 0x0006, true, true},   // Scheduled Performing Physician's Name
        {0x0038, 0x0010, true, true},   // Admission ID
        {0x0040, 0x2016, true, true},   // Placer Order Number / Imaging Service Request
        {0x0008, 0x1060, false, true},  // Name of Physician(s) Reading Study (PN)
        {0x0040, 0xA123, false, true},  // Person Name (PN)
        {0x0008, 0x0080, false, false}, // Institution Name
        {0x0020, 0x000D, false, false}, // Study Instance UID
        {0x0008, 0x0020, false, false}, // Study Date
        // Staff contact data, and every private element (its creator too).
        {0x0008, 0x0092, false, true},  // Referring Physician's Address
        {0x0008, 0x0094, false, true},  // Referring Physician's Telephone Numbers
        {0x0040, 0x1102, false, true},  // Person's Address
        {0x0040, 0x1103, false, true},  // Person's Telephone Numbers
        {0x0040, 0x1104, false, true},  // Person's Telecom Information
        {0x0011, 0x0010, false, true},
        {0x0029, 0x1020, false, true},
        {0x0040, 0x1101, false, false}, // Person Identification Code Sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TagKeyText(c.group, c.element));
        EXPECT_EQ(IsPatientTag(c.group, c.element), c.patient);
        EXPECT_EQ(IsRemovedTag(c.group, c.element), c.removed);
    }
}

TEST(PatientKeys, ByWordDictionaryAndTag) {
    for (const char* key : {"Patient's Name", "Patient ID", "Other Patient IDs", "Accession Number",
                            "Referring Physician's Name", "Operators' Name", "Person Name", "Admission ID",
                            "(0010,0010)", "(0010,2160)", "(0008,1070)", "(0009,1010)", "Person's Telephone Numbers",
                            "(0040,1104)"}) {
        EXPECT_TRUE(IsPatientKey(key)) << key;
    }
    for (const char* key : {"Study Date", "Modalities in Study", "Query/Retrieve Level", "Study Instance UID",
                            "Institution Name", "patient's name", "(0020,000D)", ""}) {
        EXPECT_FALSE(IsPatientKey(key)) << key;
    }
}

TEST(ScrubDumpLine, RemovesValuesKeepsColumns) {
    const std::string name = DumpLineOf(0x0010, 0x0010, "PN", "DOE^JANE");
    ASSERT_EQ(name.substr(0, 25), "(0010,0010) PN        8  ");
    EXPECT_EQ(ScrubDumpLine(name), "(0010,0010) PN        8  Patient's Name  (removed)");
    EXPECT_EQ(ScrubDumpLine("    " + name), "    (0010,0010) PN        8  Patient's Name  (removed)");

    // A person name in an element the table does not list, and in a private element.
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0008, 0x1060, "PN", "READER^RITA")),
              "(0008,1060) PN       11  Name of Physician(s) Reading Study  (removed)");
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0009, 0x1010, "PN", "SMITH^JO")), "(0009,1010) PN        8    (removed)");
    // Private values whatever their VR, and staff contact data.
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0009, 0x1011, "LO", "JOHN SMITH")), "(0009,1011) LO       10    (removed)");
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0009, 0x0010, "LO", "ACME 1.0")), "(0009,0010) LO        8    (removed)");
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0008, 0x0094, "SH", "555-0100")),
              "(0008,0094) SH        8  Referring Physician's Telephone Numbers  (removed)");
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0040, 0x1102, "ST", "1 MAIN STREET")),
              "(0040,1102) ST       13  Person's Address  (removed)");
    EXPECT_EQ(ScrubDumpLine(DumpLineOf(0x0010, 0x0030, "DA", "19700101")),
              "(0010,0030) DA        8  Patient's Birth Date  (removed)");

    for (const std::string& kept :
         {DumpLineOf(0x0008, 0x0080, "LO", "SAMPLE HOSPITAL"), DumpLineOf(0x0020, 0x000D, "UI", "1.2.3.4"),
          DumpLineOf(0x0008, 0x0060, "CS", "CT"), std::string("(0010,0010) PN"), std::string("(0010,001G) PN        8  x"),
          std::string("Patient's Name  DOE^JANE (not a dump line at all)"), std::string(),
          std::string("Association #1   127.0.0.1:41746  ->  127.0.0.1:11112")}) {
        EXPECT_EQ(ScrubDumpLine(kept), kept);
    }
}

// The association's user identity keeps its type and the name's length.
TEST(ScrubDumpLine, UserIdentityName) {
    EXPECT_EQ(ScrubDumpLine("  User identity         type 2, user \"jsmith\""),
              "  User identity         type 2, user (removed) (6 characters)");
    EXPECT_EQ(ScrubDumpLine("  User identity         type 1, user \"a\"b\""),
              "  User identity         type 1, user (removed) (3 characters)");
    for (const std::string kept : {"  User identity         type 4", "  User identity         type 1, user \"",
                                   "  Implementation name   OFFIS_DCMTK_367"}) {
        EXPECT_EQ(ScrubDumpLine(kept), kept);
    }
}

// Free texts lose the association's patient values and every word with a "^", and keep their
// wording; values that only look alike (inside a word, a UID or a number) stay.
TEST(PatientValues, ScrubsFreeTexts) {
    PatientValues values;
    values.NoteDetailsEntry(DumpLineOf(0x0010, 0x0010, "PN", "DOE^JOHN^^MR"));
    values.NoteDetailsEntry(DumpLineOf(0x0010, 0x0020, "LO", "12345"));
    values.NoteDetailsEntry(DumpLineOf(0x0008, 0x0050, "SH", "ACC-7"));
    values.NoteDetailsEntry(DumpLineOf(0x0008, 0x0080, "LO", "SAMPLE HOSPITAL"));  // not a patient value
    values.NoteDetailsEntry(DumpLineOf(0x0010, 0x0010, "PN", "*"));                // a query's wildcard
    values.Note("YAMADA^TAROU=山田^太郎", true);
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"No space for patient DOE^JOHN", "No space for patient (removed)"},
        {"A700 Refused: Out of resources - patient doe, john (12345) has no order ACC-7.",
         "A700 Refused: Out of resources - patient (removed), (removed) ((removed)) has no order (removed)."},
        {"C001 Failed - unknown study for SMITH^J, see log", "C001 Failed - unknown study for (removed), see log"},
        {"山田 太郎 is locked", "(removed) (removed) is locked"},
        // Inside a word, a UID or a number, and the name's prefix "MR": kept.
        {"JOHNSON 1.2.12345.6 123456 12345.5 MR Image Storage SAMPLE HOSPITAL",
         "JOHNSON 1.2.12345.6 123456 12345.5 MR Image Storage SAMPLE HOSPITAL"},
        {"Query: Patient's Name=(removed), (0009,1010)=X^Y; 2 return keys",
         "Query: Patient's Name=(removed), (0009,1010)=(removed); 2 return keys"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(values.Scrub(c.in), c.out) << c.in;
    // Without noted values only the "^" rule holds.
    EXPECT_EQ(PatientValues().Scrub("patient DOE^JOHN 12345"), "patient (removed) 12345");
}

// In a details entry the values of text elements are free text. The program's own lines keep
// their words (a patient called MAX leaves "Max PDU length" alone) and lose only names with "^".
TEST(PatientValues, ScrubsTheFreeTextsOfAnEntry) {
    PatientValues values;
    values.Note("12345", false);
    values.Note("MUSTERMANN^MAX", true);
    const std::string comment = DumpLineOf(0x0000, 0x0902, "LO", "Patient 12345 is DOE^JO, max");
    ASSERT_EQ(comment.find("Error Comment"), 25u) << comment;
    const std::string scrubbed = values.ScrubEntry(comment + "\r\n  Max PDU length        16,384 for 12345 DOE^JO");
    EXPECT_EQ(scrubbed, comment.substr(0, comment.find("Patient 12345")) +
                            "Patient (removed) is (removed), (removed)\r\n  Max PDU length        16,384 for 12345 "
                            "(removed)");
    for (const std::string& kept : {DumpLineOf(0x0020, 0x000D, "UI", "1.2.12345"), DumpLineOf(0x0020, 0x0010, "SH",
                                                                                             "S1")}) {
        EXPECT_EQ(values.ScrubEntry(kept), kept);
    }
    EXPECT_EQ(values.ScrubEntry(DumpLineOf(0x0020, 0x0011, "IS", "12345")),
              DumpLineOf(0x0020, 0x0011, "IS", "12345"));
}

// A Scheduled Procedure Step Sequence of defined length is one entry: the sequence and item lines
// stay, the physician's line inside loses its value, and the line breaks are kept.
TEST(ScrubDumpLine, EntryOfADefinedLengthSequence) {
    const Bytes item = Cat({El(kExplicitLE, 0x0040, 0x0006, "PN", Str("SURGEON^SAM ")),
                            El(kExplicitLE, 0x0040, 0x0007, "LO", Str("KNEE MRI"))});
    const Bytes seq = El(kExplicitLE, 0x0040, 0x0100, "SQ", Item(kExplicitLE, item));
    const std::vector<std::string> lines = DumpOf(Cat({seq, El(kExplicitLE, 0x0010, 0x1002, "SQ", {})}));
    ASSERT_EQ(lines.size(), 2u);
    const std::string& entry = lines[0];
    ASSERT_NE(entry.find("SURGEON^SAM"), std::string::npos) << entry;

    const std::string scrubbed = ScrubDumpLine(entry);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = scrubbed.find("\r\n", start);
        parts.push_back(scrubbed.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    ASSERT_EQ(parts.size(), 4u) << scrubbed;
    EXPECT_EQ(parts[0], entry.substr(0, entry.find("\r\n")));
    EXPECT_EQ(parts[1], "  > Item 1");
    EXPECT_EQ(parts[2], "    (0040,0006) PN       12  Scheduled Performing Physician's Name  (removed)");
    EXPECT_NE(parts[3].find("KNEE MRI"), std::string::npos);
    // A sequence of a patient tag keeps its line.
    EXPECT_EQ(ScrubDumpLine(lines[1]), lines[1]);
}

TEST(ScrubQueryText, RemovesPatientValuesOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Query: Patient's Name=DOE^JANE, Modalities in Study=CT, MR; 3 return keys",
         "Query: Patient's Name=(removed), Modalities in Study=CT, MR; 3 return keys"},
        {"Query: Query/Retrieve Level=PATIENT, Patient's Name=*; 2 return keys",
         "Query: Query/Retrieve Level=PATIENT, Patient's Name=(removed); 2 return keys"},
        // A value with ", " in it is removed whole.
        {"Query: Patient's Name=DOE, JANE, Study Date=20240115; 1 return key",
         "Query: Patient's Name=(removed), Study Date=20240115; 1 return key"},
        // Person name component groups hold "=" as well.
        {"Query: Patient's Name=YAMADA, TAROU=山田, 太郎, Study Date=2024",
         "Query: Patient's Name=(removed), Study Date=2024"},
        {"Retrieve: Query/Retrieve Level=STUDY, Accession Number=ACC-1, Referring Physician's Name=REFERRER^ROBERT",
         "Retrieve: Query/Retrieve Level=STUDY, Accession Number=(removed), Referring Physician's Name=(removed)"},
        {"Query: Operators' Name=TECH^TOM, (0010,0020)=LT-1, Study Description=A;B",
         "Query: Operators' Name=(removed), (0010,0020)=(removed), Study Description=A;B"},
        {"Retrieve: Query/Retrieve Level=STUDY, Study Instance UID=1.2.826.0.1.3680043.9.7431.9.1.1",
         "Retrieve: Query/Retrieve Level=STUDY, Study Instance UID=1.2.826.0.1.3680043.9.7431.9.1.1"},
        {"Query: 5 return keys", "Query: 5 return keys"},
        {"0000 Success - Patient's Name=DOE^JANE", "0000 Success - Patient's Name=DOE^JANE"},
        {"Patient's Name=DOE^JANE", "Patient's Name=DOE^JANE"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ScrubQueryText(c.in), c.out) << c.in;
}

// Cut texts (a value cut at 64 characters, a summary cut at 300) are handled like any other.
TEST(PatientData, EveryPrefixOfALineOrSummary) {
    const std::string line = "  (0010,0010) PN       14  Patient's Name                    NAKAMURA^YUKI\r\n"
                             "    (0008,0090) PN       16  Referring Physician's Name        REFERRER^ROBERT";
    const std::string query = "Query: Patient's Name=DOE, JANE=X, (0010,0020)=ID, Study Date=2024; 3 return keys";
    for (std::size_t n = 0; n <= line.size(); ++n) {
        const std::string scrubbed = ScrubDumpLine(line.substr(0, n));
        EXPECT_EQ(scrubbed.find("NAKA"), std::string::npos) << scrubbed;
    }
    for (std::size_t n = 0; n <= query.size(); ++n) {
        const std::string scrubbed = ScrubQueryText(query.substr(0, n));
        if (n > 22) {
            EXPECT_EQ(scrubbed.find("DOE"), std::string::npos) << scrubbed;
        }
    }
    // Free texts: noted from cut lines, scrubbed when cut, a value cut in two is no longer found
    // but its "^" still is.
    PatientValues values;
    const std::string identity = "  User identity         type 1, user \"jsmith\"";
    for (std::size_t n = 0; n <= line.size(); ++n) values.NoteDetailsEntry(line.substr(0, n));
    for (std::size_t n = 0; n <= line.size(); ++n) {
        const std::string scrubbed = values.ScrubEntry(ScrubDumpLine(line.substr(0, n)));
        EXPECT_EQ(scrubbed.find("^"), std::string::npos) << scrubbed;
    }
    for (std::size_t n = 0; n <= identity.size(); ++n) ScrubDumpLine(identity.substr(0, n));
    EXPECT_EQ(values.Scrub("No space for NAKAMURA, yuki"), "No space for (removed), (removed)");
}

TEST(AliasFor, NumbersTextsPerCategory) {
    Aliases aliases;
    EXPECT_EQ(AliasFor("", aliases, "PATIENT"), "");
    EXPECT_EQ(AliasFor("DOE^JANE", aliases, "PATIENT"), "PATIENT 1");
    EXPECT_EQ(AliasFor("ACC-0001-JD", aliases, "STUDY"), "STUDY 1");
    EXPECT_EQ(AliasFor("MUSTERMANN^MAX", aliases, "PATIENT"), "PATIENT 2");
    EXPECT_EQ(AliasFor("DOE^JANE", aliases, "PATIENT"), "PATIENT 1");
    // The same person under another text is another alias.
    EXPECT_EQ(AliasFor("DOE^JANE ", aliases, "PATIENT"), "PATIENT 3");
    EXPECT_EQ(AliasFor("", aliases, "STUDY"), "");
    EXPECT_EQ(AliasFor("1.2.3", aliases, "STUDY"), "STUDY 2");
}

}  // namespace
}  // namespace lt::test
