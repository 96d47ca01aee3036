#!/usr/bin/python3
"""Writes src/vocabulary/UidTable.cpp, the table of 252 UID names.

The transfer syntaxes and the other UIDs below are this program's own names. The
composite storage SOP classes take the names that DICOM PS3.6 Annex A registers,
read from pydicom's UID dictionary (run with Debian's /usr/bin/python3, which has
python3-pydicom), "(Retired)" written "(retired)", except where NAME_OVERRIDES
gives the program's short form or a name that pydicom's edition lacks.

  /usr/bin/python3 tools/gen_uid_names.py           rewrite the table
  /usr/bin/python3 tools/gen_uid_names.py --check   exit 1 when it is out of date
"""
import os
import sys

from pydicom import _version as pydicom_version
from pydicom._uid_dict import UID_dictionary

TRANSFER_SYNTAXES = [
    ("1.2.840.10008.1.2", "Implicit VR Little Endian"),
    ("1.2.840.10008.1.2.1", "Explicit VR Little Endian"),
    ("1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian"),
    ("1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"),
    ("1.2.840.10008.1.2.2", "Explicit VR Big Endian"),
    ("1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)"),
    ("1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"),
    ("1.2.840.10008.1.2.4.57", "JPEG Lossless (Process 14)"),
    ("1.2.840.10008.1.2.4.70", "JPEG Lossless SV1"),
    ("1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"),
    ("1.2.840.10008.1.2.4.81", "JPEG-LS Near-Lossless"),
    ("1.2.840.10008.1.2.4.90", "JPEG 2000 Lossless"),
    ("1.2.840.10008.1.2.4.91", "JPEG 2000"),
    ("1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component Lossless"),
    ("1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component"),
    ("1.2.840.10008.1.2.4.94", "JPIP Referenced"),
    ("1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate"),
    ("1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level"),
    ("1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level"),
    ("1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1"),
    ("1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1"),
    ("1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 High Profile / Level 4.2 (2D video)"),
    ("1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 High Profile / Level 4.2 (3D video)"),
    ("1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2"),
    ("1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1"),
    ("1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1"),
    ("1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Lossless"),
    ("1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Lossless"),
    ("1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"),
    ("1.2.840.10008.1.2.5", "RLE Lossless"),
]

# Application context, service classes and meta SOP classes, query/retrieve and
# worklist models, and storage classes outside the composite storage branch.
OTHER_UIDS = [
    ("1.2.840.10008.3.1.1.1", "DICOM Application Context"),
    ("1.2.840.10008.1.1", "Verification"),
    ("1.2.840.10008.1.3.10", "Media Storage Directory Storage"),
    ("1.2.840.10008.1.20.1", "Storage Commitment Push Model"),
    ("1.2.840.10008.1.20.1.1", "Storage Commitment Push Model Instance"),
    ("1.2.840.10008.1.40", "Procedural Event Logging"),
    ("1.2.840.10008.1.42", "Substance Administration Logging"),
    ("1.2.840.10008.3.1.2.3.3", "Modality Performed Procedure Step"),
    ("1.2.840.10008.3.1.2.3.4", "Modality Performed Procedure Step Retrieve"),
    ("1.2.840.10008.3.1.2.3.5", "Modality Performed Procedure Step Notification"),
    ("1.2.840.10008.5.1.1.33", "Media Creation Management"),
    ("1.2.840.10008.5.1.1.40", "Display System"),
    ("1.2.840.10008.5.1.1.1", "Basic Film Session"),
    ("1.2.840.10008.5.1.1.2", "Basic Film Box"),
    ("1.2.840.10008.5.1.1.4", "Basic Grayscale Image Box"),
    ("1.2.840.10008.5.1.1.4.1", "Basic Color Image Box"),
    ("1.2.840.10008.5.1.1.9", "Basic Grayscale Print Management Meta"),
    ("1.2.840.10008.5.1.1.14", "Print Job"),
    ("1.2.840.10008.5.1.1.15", "Basic Annotation Box"),
    ("1.2.840.10008.5.1.1.16", "Printer"),
    ("1.2.840.10008.5.1.1.16.376", "Printer Configuration Retrieval"),
    ("1.2.840.10008.5.1.1.17", "Printer SOP Instance"),
    ("1.2.840.10008.5.1.1.18", "Basic Color Print Management Meta"),
    ("1.2.840.10008.5.1.1.23", "Presentation LUT"),
    ("1.2.840.10008.5.1.4.1.2.1.1", "Patient Root Q/R - FIND"),
    ("1.2.840.10008.5.1.4.1.2.1.2", "Patient Root Q/R - MOVE"),
    ("1.2.840.10008.5.1.4.1.2.1.3", "Patient Root Q/R - GET"),
    ("1.2.840.10008.5.1.4.1.2.2.1", "Study Root Q/R - FIND"),
    ("1.2.840.10008.5.1.4.1.2.2.2", "Study Root Q/R - MOVE"),
    ("1.2.840.10008.5.1.4.1.2.2.3", "Study Root Q/R - GET"),
    ("1.2.840.10008.5.1.4.1.2.3.1", "Patient/Study Only Q/R - FIND (retired)"),
    ("1.2.840.10008.5.1.4.1.2.3.2", "Patient/Study Only Q/R - MOVE (retired)"),
    ("1.2.840.10008.5.1.4.1.2.3.3", "Patient/Study Only Q/R - GET (retired)"),
    ("1.2.840.10008.5.1.4.1.2.4.2", "Composite Instance Root Retrieve - MOVE"),
    ("1.2.840.10008.5.1.4.1.2.4.3", "Composite Instance Root Retrieve - GET"),
    ("1.2.840.10008.5.1.4.1.2.5.3", "Composite Instance Retrieve Without Bulk Data - GET"),
    ("1.2.840.10008.5.1.4.20.1", "Defined Procedure Protocol - FIND"),
    ("1.2.840.10008.5.1.4.20.2", "Defined Procedure Protocol - MOVE"),
    ("1.2.840.10008.5.1.4.20.3", "Defined Procedure Protocol - GET"),
    ("1.2.840.10008.5.1.4.31", "Modality Worklist - FIND"),
    ("1.2.840.10008.5.1.4.32.1", "General Purpose Worklist - FIND (retired)"),
    ("1.2.840.10008.5.1.4.33", "Instance Availability Notification"),
    ("1.2.840.10008.5.1.4.34.6.1", "Unified Procedure Step - Push"),
    ("1.2.840.10008.5.1.4.34.6.2", "Unified Procedure Step - Watch"),
    ("1.2.840.10008.5.1.4.34.6.3", "Unified Procedure Step - Pull"),
    ("1.2.840.10008.5.1.4.34.6.4", "Unified Procedure Step - Event"),
    ("1.2.840.10008.5.1.4.34.6.5", "Unified Procedure Step - Query"),
    ("1.2.840.10008.5.1.4.37.1", "General Relevant Patient Information Query"),
    ("1.2.840.10008.5.1.4.37.2", "Breast Imaging Relevant Patient Information Query"),
    ("1.2.840.10008.5.1.4.37.3", "Cardiac Relevant Patient Information Query"),
    ("1.2.840.10008.5.1.4.38.1", "Hanging Protocol Storage"),
    ("1.2.840.10008.5.1.4.38.2", "Hanging Protocol - FIND"),
    ("1.2.840.10008.5.1.4.38.3", "Hanging Protocol - MOVE"),
    ("1.2.840.10008.5.1.4.38.4", "Hanging Protocol - GET"),
    ("1.2.840.10008.5.1.4.39.1", "Color Palette Storage"),
    ("1.2.840.10008.5.1.4.39.2", "Color Palette - FIND"),
    ("1.2.840.10008.5.1.4.39.3", "Color Palette - MOVE"),
    ("1.2.840.10008.5.1.4.39.4", "Color Palette - GET"),
    ("1.2.840.10008.5.1.4.41", "Product Characteristics Query"),
    ("1.2.840.10008.5.1.4.42", "Substance Approval Query"),
    ("1.2.840.10008.5.1.4.43.1", "Generic Implant Template Storage"),
    ("1.2.840.10008.5.1.4.44.1", "Implant Assembly Template Storage"),
    ("1.2.840.10008.5.1.4.45.1", "Implant Template Group Storage"),
    ("1.2.840.10008.5.1.4.34.7", "RT Beams Delivery Instruction Storage"),
    ("1.2.840.10008.5.1.4.34.10", "RT Brachy Application Setup Delivery Instruction Storage"),
]

STORAGE_ROOT = "1.2.840.10008.5.1.4.1.1."

STORAGE_SUFFIXES = """
1 1.1 1.1.1 1.2 1.2.1 1.3 1.3.1 2 2.1 2.2 3 3.1 4 4.1 4.2 4.3 4.4 5 6 6.1 6.2
7 7.1 7.2 7.3 7.4 8 9 9.1.1 9.1.2 9.1.3 9.1.4 9.2.1 9.3.1 9.4.1 9.4.2 9.5.1
9.6.1 9.6.2 9.7.1 9.7.2 9.7.3 9.7.4 9.8.1 10 11 11.1 11.2 11.3 11.4 11.5 11.6
11.7 11.8 11.9 11.10 11.11 12.1 12.1.1 12.2 12.2.1 12.3 13.1.1 13.1.2 13.1.3
13.1.4 13.1.5 14.1 14.2 20 30 66 66.1 66.2 66.3 66.4 66.5 66.6 67 68.1 68.2
77.1 77.1.1 77.1.1.1 77.1.2 77.1.2.1 77.1.3 77.1.4 77.1.4.1 77.1.5.1 77.1.5.2
77.1.5.3 77.1.5.4 77.1.5.5 77.1.5.6 77.1.5.7 77.1.5.8 77.1.6 77.1.7 78.1 78.2
78.3 78.4 78.5 78.6 78.7 78.8 79.1 80.1 81.1 82.1 88.11 88.22 88.33 88.34
88.35 88.40 88.50 88.59 88.65 88.67 88.68 88.69 88.70 88.71 88.72 88.73 88.74
88.75 88.76 90.1 104.1 104.2 104.3 104.4 104.5 128 128.1 129 130 131 200.1
200.2 200.3 481.1 481.2 481.3 481.4 481.5 481.6 481.7 481.8 481.9 481.10
481.11 481.12 481.13
""".split()

# Storage names that are not the registry's as pydicom has it: the program's short
# forms, and 9.1.4, registered in PS3.6 after pydicom's edition.
NAME_OVERRIDES = {
    "1": "CR Image Storage",
    "1.2": "Digital Mammography Image Storage - For Presentation",
    "1.2.1": "Digital Mammography Image Storage - For Processing",
    "5": "NM Image Storage (retired)",
    "9.1.4": "General 32-bit ECG Waveform Storage",
    "14.1": "Intravascular OCT Image Storage - For Presentation",
    "14.2": "Intravascular OCT Image Storage - For Processing",
    "77.1": "VL Image Storage (retired)",
    "77.1.5.7": "Ophthalmic OCT En Face Image Storage",
    "77.1.5.8": "Ophthalmic OCT B-scan Volume Analysis Storage",
    "128": "PET Image Storage",
}

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "vocabulary", "UidTable.cpp")


def registry_name(uid):
    entry = UID_dictionary.get(uid)
    if entry is None:
        sys.exit(f"gen_uid_names: {uid} is not in pydicom's UID dictionary and has no override")
    name, _type, _info, retired, _keyword = entry
    retired = retired == "Retired" or name.endswith(" (Retired)")
    if name.endswith(" (Retired)"):
        name = name[: -len(" (Retired)")]
    return name + " (retired)" if retired else name


def storage_entries():
    entries = []
    for suffix in STORAGE_SUFFIXES:
        uid = STORAGE_ROOT + suffix
        entries.append((uid, NAME_OVERRIDES.get(suffix) or registry_name(uid)))
    return entries


def c_string(text):
    if any(c in text for c in '"\\') or not text.isascii():
        sys.exit(f"gen_uid_names: unexpected character in {text!r}")
    return '"' + text + '"'


def render():
    entries = TRANSFER_SYNTAXES + OTHER_UIDS + storage_entries()
    uids = [uid for uid, _ in entries]
    if len(entries) != 252 or len(set(uids)) != len(uids):
        sys.exit(f"gen_uid_names: {len(entries)} entries, {len(set(uids))} distinct UIDs")
    lines = [
        "// Generated by tools/gen_uid_names.py from pydicom's UID dictionary"
        f" (DICOM {pydicom_version.__dicom_version__}); do not edit.",
        '#include "vocabulary/UidTable.h"',
        "",
        "#include <algorithm>",
        "#include <iterator>",
        "",
        "namespace lt {",
        "namespace {",
        "",
        "// Sorted by UID, byte by byte.",
        "constexpr UidEntry entries[] = {",
    ]
    for uid, name in sorted(entries):
        lines.append(f"    {{{c_string(uid)}, {c_string(name)}}},")
    lines += [
        "};",
        "",
        "static_assert(std::size(entries) == 252);",
        "static_assert(std::is_sorted(std::begin(entries), std::end(entries),",
        "                             [](const UidEntry& a, const UidEntry& b) { return a.uid < b.uid; }));",
        "",
        "}  // namespace",
        "",
        "std::span<const UidEntry> UidTable() { return entries; }",
        "",
        "}  // namespace lt",
        "",
    ]
    return "\n".join(lines)


def main():
    text = render()
    if sys.argv[1:] == ["--check"]:
        with open(OUTPUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("gen_uid_names: src/vocabulary/UidTable.cpp is out of date")
        return
    with open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
