#!/usr/bin/env bash
# Remakes the data set fixtures in tests/fixtures/datasets/: DICOM files written by
# dcmtk (dump2dcm, dcmconv) and by pydicom in the three encodings, each with the
# dcmdump listing it is checked against (<name>.dcmdump.txt).
#   mixed-*.dcm    from mixed.dump; file format (preamble and meta) unless "-nometa"
#   pydicom-*.dcm  written by pydicom: UTF-8 names, defined and undefined lengths,
#                  encapsulated pixel data; "-nometa" files are the bare data set
#   charset-*.dcm  bare data sets by pydicom, one per Specific Character Set, with
#                  charset-*.txt: the string values as pydicom decodes them
set -euo pipefail
cd "$(dirname "$0")/../tests/fixtures/datasets"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

dump2dcm -q mixed.dump "$tmp/base.dcm"
# dcmconv: +ti/+te/+tb encoding, -e undefined lengths for sequences and items, -F no meta.
dcmconv -q +te "$tmp/base.dcm" mixed-explicit-le.dcm
dcmconv -q +ti "$tmp/base.dcm" mixed-implicit-le.dcm
dcmconv -q +tb "$tmp/base.dcm" mixed-explicit-be.dcm
dcmconv -q +te -e "$tmp/base.dcm" mixed-explicit-le-undef.dcm
dcmconv -q +ti -e -F "$tmp/base.dcm" mixed-implicit-le-undef-nometa.dcm
dcmconv -q +tb -e -F "$tmp/base.dcm" mixed-explicit-be-undef-nometa.dcm

/usr/bin/python3 - <<'EOF'
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, JPEGBaseline8Bit

def code(value, meaning, undefined_item=False):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = "SCT"
    item.CodeMeaning = meaning
    if undefined_item:
        item.is_undefined_length_sequence_item = True
    return item

def base():
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "1.2.826.0.1.3680043.10.1143.3.1"
    ds.PatientName = "Müller^Jürgen=山田^太郎"
    ds.PatientID = "PY-0002"
    ds.AccessionNumber = "A7"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.10.1143.3.2"
    ds.StudyDescription = "Ünïcödé study"
    ds.ProcedureCodeSequence = Sequence([code("P1", "First"), code("P2", "Second", True)])
    ds["ProcedureCodeSequence"].is_undefined_length = True
    outer = Dataset()
    outer.RequestedProcedureID = "RP1"
    outer.RequestedProcedureCodeSequence = Sequence([code("N1", "Nested")])
    ds.RequestAttributesSequence = Sequence([outer])
    ds.Rows = 2
    ds.Columns = 2
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    return ds

# Encapsulated pixel data: empty offset table, two fragments.
ds = base()
ds.file_meta = FileMetaDataset()
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
ds.file_meta.TransferSyntaxUID = JPEGBaseline8Bit
ds.file_meta.ImplementationClassUID = "1.2.826.0.1.3680043.10.1143.9"
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.PixelData = encapsulate([bytes(range(10)), bytes(range(20, 33))], has_bot=False)
ds["PixelData"].VR = "OB"
ds["PixelData"].is_undefined_length = True
ds.save_as("pydicom-encapsulated.dcm", write_like_original=False)

# Bare implicit VR little endian data set with native pixel data.
ds = base()
ds.is_little_endian = True
ds.is_implicit_VR = True
ds.PixelData = bytes([1, 2, 3, 4])
ds.save_as("pydicom-implicit-le-nometa.dcm", write_like_original=True)
EOF

for f in *.dcm; do
  name=${f%.dcm}
  read_opts=()
  case $name in
    charset-*) continue ;;
    *implicit*-nometa) read_opts=(-f -ti) ;;
    *explicit-be*-nometa) read_opts=(-f -tb) ;;
    *explicit*-nometa) read_opts=(-f -te) ;;
  esac
  dcmdump +L -Un +Qo "${read_opts[@]}" "$f" > "$name.dcmdump.txt"
done

# One bare data set per Specific Character Set, encoded by pydicom, with the texts
# pydicom reads back (charset-<term>.txt) instead of a dcmdump listing.
/usr/bin/python3 ../../../tools/fixtures/make_charset_datasets.py .
ls -l
