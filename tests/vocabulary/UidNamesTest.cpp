/*
 * Checks UidLookup, UidName and UidTable against a second list of UIDs and names spelled out in
 * three constant arrays. The first test looks up each row, gathers the full UIDs in a set and
 * compares that set with the UIDs the table holds, so a row that exists on one side alone fails.
 * The second test reads the storage classes again for the ending that marks retired entries, and
 * scans the whole table for a wrongly capitalised marker. The third has its own cases for padding,
 * unknown UIDs and repeated calls. The arrays are constant and there is no fixture, so the tests
 * can run in any order.
 */
#include "vocabulary/UidNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "vocabulary/UidTable.h"

namespace lt {
namespace {

// One expected pair. What uid means depends on the array: a full UID in transferSyntaxes and
// otherUids, but only the part after storageRoot in storageClasses, so rows cannot be moved
// between them unchanged. Both pointers refer to string literals and stay valid for the whole run.
struct Row {
    const char* uid;
    // The exact text expected back, with case, punctuation and any " (retired)" ending included.
    const char* name;
};

// Full UIDs, passed to the lookup as they stand. The order of rows has no effect, since each is
// looked up by itself and then goes into a sorted set. A new row also needs the expected counts in
// the first test raised: the one for this array, the total of the set and the size of the table.
const Row transferSyntaxes[] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian"},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)"},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless (Process 14)"},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless SV1"},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Near-Lossless"},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Lossless"},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component Lossless"},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component"},
    {"1.2.840.10008.1.2.4.94", "JPIP Referenced"},
    {"1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate"},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level"},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level"},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 High Profile / Level 4.2 (2D video)"},
    {"1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 High Profile / Level 4.2 (3D video)"},
    {"1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2"},
    {"1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1"},
    {"1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1"},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Lossless"},
    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Lossless"},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"},
    {"1.2.840.10008.1.2.5", "RLE Lossless"},
};

// Full UIDs again, because these entries lie under several different roots and none of them begins
// with storageRoot. That includes some storage classes, such as Hanging Protocol Storage under
// 5.1.4.38. Four rows end in " (retired)"; they are checked by the exact comparison of names, not
// by the set of retired suffixes, which covers storageClasses only.
const Row otherUids[] = {
    {"1.2.840.10008.3.1.1.1", "DICOM Application Context"},
    {"1.2.840.10008.1.1", "Verification"},
    {"1.2.840.10008.1.3.10", "Media Storage Directory Storage"},
    {"1.2.840.10008.1.20.1", "Storage Commitment Push Model"},
    {"1.2.840.10008.1.20.1.1", "Storage Commitment Push Model Instance"},
    {"1.2.840.10008.1.40", "Procedural Event Logging"},
    {"1.2.840.10008.1.42", "Substance Administration Logging"},
    {"1.2.840.10008.3.1.2.3.3", "Modality Performed Procedure Step"},
    {"1.2.840.10008.3.1.2.3.4", "Modality Performed Procedure Step Retrieve"},
    {"1.2.840.10008.3.1.2.3.5", "Modality Performed Procedure Step Notification"},
    {"1.2.840.10008.5.1.1.33", "Media Creation Management"},
    {"1.2.840.10008.5.1.1.40", "Display System"},
    {"1.2.840.10008.5.1.1.1", "Basic Film Session"},
    {"1.2.840.10008.5.1.1.2", "Basic Film Box"},
    {"1.2.840.10008.5.1.1.4", "Basic Grayscale Image Box"},
    {"1.2.840.10008.5.1.1.4.1", "Basic Color Image Box"},
    {"1.2.840.10008.5.1.1.9", "Basic Grayscale Print Management Meta"},
    {"1.2.840.10008.5.1.1.14", "Print Job"},
    {"1.2.840.10008.5.1.1.15", "Basic Annotation Box"},
    {"1.2.840.10008.5.1.1.16", "Printer"},
    {"1.2.840.10008.5.1.1.16.376", "Printer Configuration Retrieval"},
    {"1.2.840.10008.5.1.1.17", "Printer SOP Instance"},
    {"1.2.840.10008.5.1.1.18", "Basic Color Print Management Meta"},
    {"1.2.840.10008.5.1.1.23", "Presentation LUT"},
    {"1.2.840.10008.5.1.4.1.2.1.1", "Patient Root Q/R - FIND"},
    {"1.2.840.10008.5.1.4.1.2.1.2", "Patient Root Q/R - MOVE"},
    {"1.2.840.10008.5.1.4.1.2.1.3", "Patient Root Q/R - GET"},
    {"1.2.840.10008.5.1.4.1.2.2.1", "Study Root Q/R - FIND"},
    {"1.2.840.10008.5.1.4.1.2.2.2", "Study Root Q/R - MOVE"},
    {"1.2.840.10008.5.1.4.1.2.2.3", "Study Root Q/R - GET"},
    {"1.2.840.10008.5.1.4.1.2.3.1", "Patient/Study Only Q/R - FIND (retired)"},
    {"1.2.840.10008.5.1.4.1.2.3.2", "Patient/Study Only Q/R - MOVE (retired)"},
    {"1.2.840.10008.5.1.4.1.2.3.3", "Patient/Study Only Q/R - GET (retired)"},
    {"1.2.840.10008.5.1.4.1.2.4.2", "Composite Instance Root Retrieve - MOVE"},
    {"1.2.840.10008.5.1.4.1.2.4.3", "Composite Instance Root Retrieve - GET"},
    {"1.2.840.10008.5.1.4.1.2.5.3", "Composite Instance Retrieve Without Bulk Data - GET"},
    {"1.2.840.10008.5.1.4.20.1", "Defined Procedure Protocol - FIND"},
    {"1.2.840.10008.5.1.4.20.2", "Defined Procedure Protocol - MOVE"},
    {"1.2.840.10008.5.1.4.20.3", "Defined Procedure Protocol - GET"},
    {"1.2.840.10008.5.1.4.31", "Modality Worklist - FIND"},
    {"1.2.840.10008.5.1.4.32.1", "General Purpose Worklist - FIND (retired)"},
    {"1.2.840.10008.5.1.4.33", "Instance Availability Notification"},
    {"1.2.840.10008.5.1.4.34.6.1", "Unified Procedure Step - Push"},
    {"1.2.840.10008.5.1.4.34.6.2", "Unified Procedure Step - Watch"},
    {"1.2.840.10008.5.1.4.34.6.3", "Unified Procedure Step - Pull"},
    {"1.2.840.10008.5.1.4.34.6.4", "Unified Procedure Step - Event"},
    {"1.2.840.10008.5.1.4.34.6.5", "Unified Procedure Step - Query"},
    {"1.2.840.10008.5.1.4.37.1", "General Relevant Patient Information Query"},
    {"1.2.840.10008.5.1.4.37.2", "Breast Imaging Relevant Patient Information Query"},
    {"1.2.840.10008.5.1.4.37.3", "Cardiac Relevant Patient Information Query"},
    {"1.2.840.10008.5.1.4.38.1", "Hanging Protocol Storage"},
    {"1.2.840.10008.5.1.4.38.2", "Hanging Protocol - FIND"},
    {"1.2.840.10008.5.1.4.38.3", "Hanging Protocol - MOVE"},
    {"1.2.840.10008.5.1.4.38.4", "Hanging Protocol - GET"},
    {"1.2.840.10008.5.1.4.39.1", "Color Palette Storage"},
    {"1.2.840.10008.5.1.4.39.2", "Color Palette - FIND"},
    {"1.2.840.10008.5.1.4.39.3", "Color Palette - MOVE"},
    {"1.2.840.10008.5.1.4.39.4", "Color Palette - GET"},
    {"1.2.840.10008.5.1.4.41", "Product Characteristics Query"},
    {"1.2.840.10008.5.1.4.42", "Substance Approval Query"},
    {"1.2.840.10008.5.1.4.43.1", "Generic Implant Template Storage"},
    {"1.2.840.10008.5.1.4.44.1", "Implant Assembly Template Storage"},
    {"1.2.840.10008.5.1.4.45.1", "Implant Template Group Storage"},
    {"1.2.840.10008.5.1.4.34.7", "RT Beams Delivery Instruction Storage"},
    {"1.2.840.10008.5.1.4.34.10", "RT Brachy Application Setup Delivery Instruction Storage"},
};

// Suffixes under 1.2.840.10008.5.1.4.1.1. with their PS3.6 names.
const Row storageClasses[] = {
    {"1", "CR Image Storage"},
    {"1.1", "Digital X-Ray Image Storage - For Presentation"},
    {"1.1.1", "Digital X-Ray Image Storage - For Processing"},
    {"1.2", "Digital Mammography Image Storage - For Presentation"},
    {"1.2.1", "Digital Mammography Image Storage - For Processing"},
    {"1.3", "Digital Intra-Oral X-Ray Image Storage - For Presentation"},
    {"1.3.1", "Digital Intra-Oral X-Ray Image Storage - For Processing"},
    {"2", "CT Image Storage"},
    {"2.1", "Enhanced CT Image Storage"},
    {"2.2", "Legacy Converted Enhanced CT Image Storage"},
    {"3", "Ultrasound Multi-frame Image Storage (retired)"},
    {"3.1", "Ultrasound Multi-frame Image Storage"},
    {"4", "MR Image Storage"},
    {"4.1", "Enhanced MR Image Storage"},
    {"4.2", "MR Spectroscopy Storage"},
    {"4.3", "Enhanced MR Color Image Storage"},
    {"4.4", "Legacy Converted Enhanced MR Image Storage"},
    {"5", "NM Image Storage (retired)"},
    {"6", "Ultrasound Image Storage (retired)"},
    {"6.1", "Ultrasound Image Storage"},
    {"6.2", "Enhanced US Volume Storage"},
    {"7", "Secondary Capture Image Storage"},
    {"7.1", "Multi-frame Single Bit Secondary Capture Image Storage"},
    {"7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage"},
    {"7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage"},
    {"7.4", "Multi-frame True Color Secondary Capture Image Storage"},
    {"8", "Standalone Overlay Storage (retired)"},
    {"9", "Standalone Curve Storage (retired)"},
    {"9.1.1", "12-lead ECG Waveform Storage"},
    {"9.1.2", "General ECG Waveform Storage"},
    {"9.1.3", "Ambulatory ECG Waveform Storage"},
    {"9.1.4", "General 32-bit ECG Waveform Storage"},
    {"9.2.1", "Hemodynamic Waveform Storage"},
    {"9.3.1", "Cardiac Electrophysiology Waveform Storage"},
    {"9.4.1", "Basic Voice Audio Waveform Storage"},
    {"9.4.2", "General Audio Waveform Storage"},
    {"9.5.1", "Arterial Pulse Waveform Storage"},
    {"9.6.1", "Respiratory Waveform Storage"},
    {"9.6.2", "Multi-channel Respiratory Waveform Storage"},
    {"9.7.1", "Routine Scalp Electroencephalogram Waveform Storage"},
    {"9.7.2", "Electromyogram Waveform Storage"},
    {"9.7.3", "Electrooculogram Waveform Storage"},
    {"9.7.4", "Sleep Electroencephalogram Waveform Storage"},
    {"9.8.1", "Body Position Waveform Storage"},
    {"10", "Standalone Modality LUT Storage (retired)"},
    {"11", "Standalone VOI LUT Storage (retired)"},
    {"11.1", "Grayscale Softcopy Presentation State Storage"},
    {"11.2", "Color Softcopy Presentation State Storage"},
    {"11.3", "Pseudo-Color Softcopy Presentation State Storage"},
    {"11.4", "Blending Softcopy Presentation State Storage"},
    {"11.5", "XA/XRF Grayscale Softcopy Presentation State Storage"},
    {"11.6", "Grayscale Planar MPR Volumetric Presentation State Storage"},
    {"11.7", "Compositing Planar MPR Volumetric Presentation State Storage"},
    {"11.8", "Advanced Blending Presentation State Storage"},
    {"11.9", "Volume Rendering Volumetric Presentation State Storage"},
    {"11.10", "Segmented Volume Rendering Volumetric Presentation State Storage"},
    {"11.11", "Multiple Volume Rendering Volumetric Presentation State Storage"},
    {"12.1", "X-Ray Angiographic Image Storage"},
    {"12.1.1", "Enhanced XA Image Storage"},
    {"12.2", "X-Ray Radiofluoroscopic Image Storage"},
    {"12.2.1", "Enhanced XRF Image Storage"},
    {"12.3", "X-Ray Angiographic Bi-Plane Image Storage (retired)"},
    {"13.1.1", "X-Ray 3D Angiographic Image Storage"},
    {"13.1.2", "X-Ray 3D Craniofacial Image Storage"},
    {"13.1.3", "Breast Tomosynthesis Image Storage"},
    {"13.1.4", "Breast Projection X-Ray Image Storage - For Presentation"},
    {"13.1.5", "Breast Projection X-Ray Image Storage - For Processing"},
    {"14.1", "Intravascular OCT Image Storage - For Presentation"},
    {"14.2", "Intravascular OCT Image Storage - For Processing"},
    {"20", "Nuclear Medicine Image Storage"},
    {"30", "Parametric Map Storage"},
    {"66", "Raw Data Storage"},
    {"66.1", "Spatial Registration Storage"},
    {"66.2", "Spatial Fiducials Storage"},
    {"66.3", "Deformable Spatial Registration Storage"},
    {"66.4", "Segmentation Storage"},
    {"66.5", "Surface Segmentation Storage"},
    {"66.6", "Tractography Results Storage"},
    {"67", "Real World Value Mapping Storage"},
    {"68.1", "Surface Scan Mesh Storage"},
    {"68.2", "Surface Scan Point Cloud Storage"},
    {"77.1", "VL Image Storage (retired)"},
    {"77.1.1", "VL Endoscopic Image Storage"},
    {"77.1.1.1", "Video Endoscopic Image Storage"},
    {"77.1.2", "VL Microscopic Image Storage"},
    {"77.1.2.1", "Video Microscopic Image Storage"},
    {"77.1.3", "VL Slide-Coordinates Microscopic Image Storage"},
    {"77.1.4", "VL Photographic Image Storage"},
    {"77.1.4.1", "Video Photographic Image Storage"},
    {"77.1.5.1", "Ophthalmic Photography 8 Bit Image Storage"},
    {"77.1.5.2", "Ophthalmic Photography 16 Bit Image Storage"},
    {"77.1.5.3", "Stereometric Relationship Storage"},
    {"77.1.5.4", "Ophthalmic Tomography Image Storage"},
    {"77.1.5.5", "Wide Field Ophthalmic Photography Stereographic Projection Image Storage"},
    {"77.1.5.6", "Wide Field Ophthalmic Photography 3D Coordinates Image Storage"},
    {"77.1.5.7", "Ophthalmic OCT En Face Image Storage"},
    {"77.1.5.8", "Ophthalmic OCT B-scan Volume Analysis Storage"},
    {"77.1.6", "VL Whole Slide Microscopy Image Storage"},
    {"77.1.7", "Dermoscopic Photography Image Storage"},
    {"78.1", "Lensometry Measurements Storage"},
    {"78.2", "Autorefraction Measurements Storage"},
    {"78.3", "Keratometry Measurements Storage"},
    {"78.4", "Subjective Refraction Measurements Storage"},
    {"78.5", "Visual Acuity Measurements Storage"},
    {"78.6", "Spectacle Prescription Report Storage"},
    {"78.7", "Ophthalmic Axial Measurements Storage"},
    {"78.8", "Intraocular Lens Calculations Storage"},
    {"79.1", "Macular Grid Thickness and Volume Report Storage"},
    {"80.1", "Ophthalmic Visual Field Static Perimetry Measurements Storage"},
    {"81.1", "Ophthalmic Thickness Map Storage"},
    {"82.1", "Corneal Topography Map Storage"},
    {"88.11", "Basic Text SR Storage"},
    {"88.22", "Enhanced SR Storage"},
    {"88.33", "Comprehensive SR Storage"},
    {"88.34", "Comprehensive 3D SR Storage"},
    {"88.35", "Extensible SR Storage"},
    {"88.40", "Procedure Log Storage"},
    {"88.50", "Mammography CAD SR Storage"},
    {"88.59", "Key Object Selection Document Storage"},
    {"88.65", "Chest CAD SR Storage"},
    {"88.67", "X-Ray Radiation Dose SR Storage"},
    {"88.68", "Radiopharmaceutical Radiation Dose SR Storage"},
    {"88.69", "Colon CAD SR Storage"},
    {"88.70", "Implantation Plan SR Storage"},
    {"88.71", "Acquisition Context SR Storage"},
    {"88.72", "Simplified Adult Echo SR Storage"},
    {"88.73", "Patient Radiation Dose SR Storage"},
    {"88.74", "Planned Imaging Agent Administration SR Storage"},
    {"88.75", "Performed Imaging Agent Administration SR Storage"},
    {"88.76", "Enhanced X-Ray Radiation Dose SR Storage"},
    {"90.1", "Content Assessment Results Storage"},
    {"104.1", "Encapsulated PDF Storage"},
    {"104.2", "Encapsulated CDA Storage"},
    {"104.3", "Encapsulated STL Storage"},
    {"104.4", "Encapsulated OBJ Storage"},
    {"104.5", "Encapsulated MTL Storage"},
    {"128", "PET Image Storage"},
    {"128.1", "Legacy Converted Enhanced PET Image Storage"},
    {"129", "Standalone PET Curve Storage (retired)"},
    {"130", "Enhanced PET Image Storage"},
    {"131", "Basic Structured Display Storage"},
    {"200.1", "CT Defined Procedure Protocol Storage"},
    {"200.2", "CT Performed Procedure Protocol Storage"},
    {"200.3", "Protocol Approval Storage"},
    {"481.1", "RT Image Storage"},
    {"481.2", "RT Dose Storage"},
    {"481.3", "RT Structure Set Storage"},
    {"481.4", "RT Beams Treatment Record Storage"},
    {"481.5", "RT Plan Storage"},
    {"481.6", "RT Brachy Treatment Record Storage"},
    {"481.7", "RT Treatment Summary Record Storage"},
    {"481.8", "RT Ion Plan Storage"},
    {"481.9", "RT Ion Beams Treatment Record Storage"},
    {"481.10", "RT Physician Intent Storage"},
    {"481.11", "RT Segment Annotation Storage"},
    {"481.12", "RT Radiation Set Storage"},
    {"481.13", "C-Arm Photon-Electron Radiation Storage"},
};

using namespace std::string_literals;

// The final dot belongs to the root: with it the suffix "2" gives 1.2.840.10008.5.1.4.1.1.2,
// without it the last two numbers would run together as 12. It is a std::string so that + can join
// it to the plain character pointers in the rows.
const std::string storageRoot = "1.2.840.10008.5.1.4.1.1.";

// Works in two directions. The loops show that each expected UID gives its name, and the set
// comparison at the end shows that the table has no UID beyond those. Neither half is enough
// alone: the lookups would not notice an extra entry, and comparing UIDs would not notice a wrong
// name.
TEST(UidLookup, EveryEntryOfTheTable) {
    // Collects full UIDs from all three arrays. Being a set, it drops repeats, which the check of
    // its size below relies on.
    std::set<std::string> expected;
    for (const auto& r : transferSyntaxes) {
        // The UID is streamed into the message because all rows share this one line, and the line
        // number would not tell which of them failed.
        EXPECT_EQ(UidLookup(r.uid), r.name) << r.uid;
        expected.insert(r.uid);
    }
    for (const auto& r : otherUids) {
        EXPECT_EQ(UidLookup(r.uid), r.name) << r.uid;
        expected.insert(r.uid);
    }
    for (const auto& r : storageClasses) {
        // The suffix is completed before the lookup, so "88.67" is asked for as
        // 1.2.840.10008.5.1.4.1.1.88.67. A failure message shows the suffix alone, which is how
        // the row is written above.
        EXPECT_EQ(UidLookup(storageRoot + r.uid), r.name) << r.uid;
        // The full form goes into the set, not the suffix, because the table's own UIDs are full
        // and are compared with these as text.
        expected.insert(storageRoot + r.uid);
    }
    // Fixed counts catch a row lost from an array by accident. If the same entry vanished from the
    // table as well, the lookups and the set comparison would still agree with each other.
    EXPECT_EQ(std::size(transferSyntaxes), 30u);
    EXPECT_EQ(std::size(otherUids), 65u);
    EXPECT_EQ(std::size(storageClasses), 157u);
    // 30 + 65 + 157 = 252, so the set reaches this size only when no UID is written twice, within
    // an array or across two of them. One repeated row would leave 251. ASSERT ends the test here,
    // since comparing the table with a faulty expectation would only add misleading failures.
    ASSERT_EQ(expected.size(), 252u);

    // The table holds these 252 UIDs and nothing else.
    std::set<std::string> held;
    // Copies each UID into a string of its own, so that both sets have the same type and can be
    // compared directly.
    for (const auto& e : UidTable()) held.insert(std::string(e.uid));
    // The size is taken from the table itself, not from held, because held would hide a duplicate.
    // With 252 entries here and 252 different UIDs in the next check, each UID occurs exactly once
    // in the table.
    EXPECT_EQ(UidTable().size(), 252u);
    EXPECT_EQ(held, expected);
}

// Keeps the marker for retired entries uniform. It is tested separately from the names because a
// mistake made in both the table and the array above would pass the plain comparison.
TEST(UidLookup, RetiredEntriesEndInLowerCaseRetired) {
    // Suffixes under storageRoot, matched whole: "9" stands for the standalone curve class and
    // does not cover "9.1.1" or the other waveform classes below it. A storage class that becomes
    // retired has to be added here as well as renamed in the array.
    const std::set<std::string> retired = {"3", "5", "6", "8", "9", "10", "11", "12.3", "77.1", "129"};
    for (const auto& r : storageClasses) {
        const std::string name = UidLookup(storageRoot + r.uid);
        // The ending is ten characters long including its leading space, so the size test demands
        // at least one character of real name before it. An empty result from a failed lookup
        // counts as not retired.
        const bool endsRetired = name.size() > 10 && name.ends_with(" (retired)");
        // Comparing two booleans covers both mistakes, a retired class without the ending and a
        // current class that has it.
        EXPECT_EQ(endsRetired, retired.count(r.uid) == 1) << r.uid << " " << name;
    }
    // The search is case-sensitive, so "(retired)" passes and "Retired" fails anywhere in a name.
    // It walks the whole table and thus also covers the transfer syntaxes and the other UIDs,
    // which the loop above leaves out.
    for (const auto& e : UidTable()) EXPECT_EQ(e.name.find("Retired"), std::string_view::npos) << e.uid;
    // The marker must come through UidName too, as the loop above asks UidLookup only.
    EXPECT_EQ(UidName("1.2.840.10008.5.1.4.1.1.5"), "NM Image Storage (retired)");
}

TEST(UidName, TrimsPaddingAndFallsBackToTheUid) {
    const struct {
        // A std::string, since some inputs contain NUL characters. The s suffix keeps them, where
        // a plain literal would be cut at the first one. In the case with leading NULs the digit 1
        // is written \x31, because a 1 directly after \0 would be read as part of the octal
        // escape.
        std::string uid;
        const char* name;
        // Empty means not found. The last cases are near misses of real entries, one with a
        // changed first digit, one with an added final dot, one cut short, and show that a UID
        // must match over its whole length.
        const char* lookup;
    } cases[] = {
        {"1.2.840.10008.5.1.4.1.1.2\0"s, "CT Image Storage", "CT Image Storage"},
        {" 1.2.840.10008.1.2.1 ", "Explicit VR Little Endian", "Explicit VR Little Endian"},
        {"\t1.2.840.10008.1.1\r\n", "Verification", "Verification"},
        {"\0\0\x31.2.840.10008.1.2\0"s, "Implicit VR Little Endian", "Implicit VR Little Endian"},
        {"1.2.3.4", "1.2.3.4", ""},
        {" 1.2.3.4\x7F", "1.2.3.4", ""},
        {"", "", ""},
        {"  \0"s, "", ""},
        {"1.2.840.10008.1.2.1.9", "1.2.840.10008.1.2.1.9", ""},    // a prefix of a longer UID
        {"1.2.840.10008.1.2.1.0", "1.2.840.10008.1.2.1.0", ""},
        {"1.2.840.10008.1.2 .1", "1.2.840.10008.1.2 .1", ""},      // inner spaces stay
        {"1.2.840.10008.1.", "1.2.840.10008.1.", ""},
        {"0.2.840.10008.1.1", "0.2.840.10008.1.1", ""},
        {"1.2.840.10008.1.1.", "1.2.840.10008.1.1.", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UidName(c.uid), c.name) << c.uid;
        EXPECT_EQ(UidLookup(c.uid), c.lookup) << c.uid;
    }
    // The same UID twice and then others (the last name is kept for the next call).
    for (const auto& c : cases) {
        EXPECT_EQ(UidName(c.uid), c.name) << c.uid;
        // Repeats the input of the call just made, so a kept name has to equal the one worked out
        // afresh, for unknown and padded UIDs as well as for known ones.
        EXPECT_EQ(UidName(c.uid), c.name) << c.uid;
    }
}

}  // namespace
}  // namespace lt
