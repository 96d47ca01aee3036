#!/usr/bin/python3
"""Writes src/dataset/DictionaryTable.cpp, the data dictionary table, from the
DICOM registry data that Debian's python3-pydicom ships.

Usage: /usr/bin/python3 tools/gen_dictionary.py [OUTPUT]
(default OUTPUT: src/dataset/DictionaryTable.cpp next to this script's tree).

The output depends only on the installed pydicom data: no date, user or host.
Rules:
- even groups only; group 0000 command elements included;
- a group length element (gggg,0000), VR UL, for every group of the table except
  FFFE, named "Group Length"; (0000,0000) is "Command Group Length" and
  (7FE0,0000) "Group 7FE0 Length";
- repeating groups 50xx and 60xx only under their base group (5000, 6000);
  element-repeating tags in groups 0020 and 0028 only at their base element
  (x read as 0); the repeating groups 1000, 1010 and 7Fxx are left out;
- item and delimitation tags with VR "DL";
- " (RET)" appended to the names of retired elements;
- a choice of VR: "OW" for "OB or OW", otherwise the first choice; the fixed
  entries below override VR and name.
"""

import os
import sys

from pydicom import _dicom_dict
from pydicom import _version

# Entries whose VR and name are fixed whatever the registry says.
FIXED = {
    0x00280104: ("SS", "Smallest Valid Pixel Value US or (RET)"),
    0x00280105: ("SS", "Largest Valid Pixel Value US or (RET)"),
    0x00280106: ("SS", "Smallest Image Pixel Value US or"),
    0x00280107: ("SS", "Largest Image Pixel Value US or"),
    0x00280108: ("SS", "Smallest Pixel Value in Series US or"),
    0x00280109: ("SS", "Largest Pixel Value in Series US or"),
    0x00280110: ("SS", "Smallest Image Pixel Value in Plane US or"),
    0x00280111: ("SS", "Largest Image Pixel Value in Plane US or"),
    0x00280120: ("SS", "Pixel Padding Value US or"),
    0x00281100: ("SS", "Gray Lookup Table Descriptor US or (RET)"),
    0x00281101: ("SS", "Red Palette Color Lookup Table Descriptor US or"),
    0x00281102: ("SS", "Green Palette Color Lookup Table Descriptor US or"),
    0x00281103: ("SS", "Blue Palette Color Lookup Table Descriptor US or"),
    0x00281200: ("US", "Gray Lookup Table Data US or SS or OW  (RET)"),
    0x00409211: ("SS", "Real World Value Last Value Mapped US or"),
    0x00409216: ("SS", "Real World Value First Value Mapped US or"),
    0x00603004: ("SS", "Histogram First Bin Value US or"),
    0x00603006: ("SS", "Histogram Last Bin Value US or"),
    0x5000200C: ("OB", "Audio Sample Data OW or (RET)"),
    0x50003000: ("OB", "Curve Data OW or (RET)"),
    0x54000110: ("OW", "Channel Minimum Value OB or"),
    0x54000112: ("OW", "Channel Maximum Value OB or"),
    0x5400100A: ("OW", "Waveform Padding Value OB or"),
    0x54001010: ("OW", "Waveform Data OB or"),
    0x60003000: ("OW", "Overlay Data OB or"),
}

# PS3.7 writes the sub-operation counters "Sub-Operations"; pydicom's registry data spells
# them "Sub-operations". The command set dump and the query texts use the PS3.7 names.
COMMAND_NAMES = {
    0x00001020: "Number of Remaining Sub-Operations",
    0x00001021: "Number of Completed Sub-Operations",
    0x00001022: "Number of Failed Sub-Operations",
    0x00001023: "Number of Warning Sub-Operations",
}

# Repeaters kept at their base tag; the others (1000xxxx, 1010xxxx, 7Fxxxxxx) are left out.
REPEATER_PREFIXES = ("50xx", "60xx", "0020", "0028")

VALID_VRS = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD",
    "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI",
    "UL", "UN", "UR", "US", "UT", "UV",
}


def choose_vr(vr_text, tag):
    if tag >> 16 == 0xFFFE:
        return "DL"
    choices = [c.strip() for c in vr_text.split(" or ")]
    vr = "OW" if choices == ["OB", "OW"] else choices[0]
    if vr not in VALID_VRS:
        raise SystemExit("unexpected VR %r for %08X" % (vr_text, tag))
    return vr


def entry(tag, vr_text, name, retired):
    vr = choose_vr(vr_text, tag)
    if retired == "Retired":
        name += " (RET)"
    return vr, name


def build():
    table = {}
    for tag, (vr, _vm, name, retired, _kw) in _dicom_dict.DicomDictionary.items():
        if (tag >> 16) & 1:
            continue
        table[tag] = entry(tag, vr, name, retired)
    for mask, (vr, _vm, name, retired, _kw) in _dicom_dict.RepeatersDictionary.items():
        if not mask.startswith(REPEATER_PREFIXES):
            continue
        tag = int(mask.replace("x", "0"), 16)
        if tag not in table:
            table[tag] = entry(tag, vr, name, retired)
    for group in sorted({t >> 16 for t in table}):
        if group == 0xFFFE:
            continue
        name = {0x0000: "Command Group Length", 0x7FE0: "Group 7FE0 Length"}.get(group, "Group Length")
        table[group << 16] = ("UL", name)
    for tag, name in COMMAND_NAMES.items():
        table[tag] = (table[tag][0], name)
    table.update(FIXED)
    return table


def c_string(text):
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "dataset", "DictionaryTable.cpp")
    table = build()
    lines = [
        "// Generated by tools/gen_dictionary.py from pydicom %s (DICOM %s); do not edit."
        % (_version.__version__, _version.__dicom_version__),
        "// Regenerate: /usr/bin/python3 tools/gen_dictionary.py",
        '#include "dataset/DictionaryTable.h"',
        "",
        "namespace lt {",
        "",
        "// %d entries sorted by (group << 16) | element, then one empty slot." % len(table),
        "const DictStruct kDictTable[kDictCount + 1] = {",
    ]
    for tag in sorted(table):
        vr, name = table[tag]
        lines.append('    {0x%04X, 0x%04X, "%s", %s},' % (tag >> 16, tag & 0xFFFF, vr, c_string(name)))
    lines += ['    {0x0000, 0x0000, "", ""},', "};", "", "}  // namespace lt", ""]
    header = [
        "// Generated by tools/gen_dictionary.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "",
        '#include "dataset/Dictionary.h"',
        "",
        "namespace lt {",
        "",
        "inline constexpr std::size_t kDictCount = %d;" % len(table),
        "extern const DictStruct kDictTable[kDictCount + 1];",
        "",
        "}  // namespace lt",
        "",
    ]
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    with open(os.path.join(os.path.dirname(path), "DictionaryTable.h"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(header))
    groups = len({t >> 16 for t in table})
    print("%s: %d entries in %d groups" % (path, len(table), groups), file=sys.stderr)


if __name__ == "__main__":
    main()
