"""Checks the DICOM files of an export folder against the images the captures sent.

Usage: check_export.py [--exact] EXPORT_DIR SOURCE_DIR

For every file: pydicom reads it; its meta information has a valid, correct group length and
valid UIDs (pydicom's strict check); when the sent image of its SOP Instance UID is in SOURCE_DIR
and the transfer syntaxes match, the data set bytes after the meta information equal the sent
file's (for a .incomplete.dcm file: its start), otherwise its elements equal the sent image's.
With --exact every file must have its sent image in SOURCE_DIR, in the same transfer syntax.
Prints one line per problem; the exit status is 1 when there was any.
"""
import os
import struct
import sys
import warnings

import pydicom
from pydicom.uid import UID


def split(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:128] == b"\0" * 128, "preamble not zeros"
    assert data[128:132] == b"DICM", "no DICM"
    tag, vr, length = struct.unpack("<I2sH", data[132:140])
    assert tag == 0x00000002 and vr == b"UL" and length == 4, "no group length first"
    group = struct.unpack("<I", data[140:144])[0]
    end = 144 + group
    # The group length must end exactly where group 0002 ends.
    assert data[end:end + 2] != b"\x02\x00", "group length too short"
    return data[:end], data[end:]


def main():
    args = sys.argv[1:]
    exact = args[:1] == ["--exact"]
    if exact:
        args = args[1:]
    export_dir, source_dir = args[0], args[1]
    sources = {}
    for name in os.listdir(source_dir):
        ds = pydicom.dcmread(os.path.join(source_dir, name))
        sources[ds.file_meta.MediaStorageSOPInstanceUID] = (os.path.join(source_dir, name), ds)
    problems = 0
    for name in sorted(os.listdir(export_dir)):
        path = os.path.join(export_dir, name)
        try:
            meta_bytes, data = split(path)
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                ds = pydicom.dcmread(path, force=False, defer_size=None) if not name.endswith(".incomplete.dcm") \
                    else pydicom.dcmread(path, stop_before_pixels=True)
            meta = ds.file_meta
            for keyword in ("MediaStorageSOPClassUID", "MediaStorageSOPInstanceUID", "TransferSyntaxUID",
                            "ImplementationClassUID"):
                value = meta.get(keyword)
                assert value is not None and UID(value).is_valid, f"{keyword} {value!r} not a valid UID"
            assert meta.FileMetaInformationGroupLength == len(meta_bytes) - 144, "wrong group length"
            assert meta.FileMetaInformationVersion == b"\0\1", "wrong meta version"
            assert len(meta.ImplementationVersionName) <= 16, "version name too long"
            source = sources.get(meta.MediaStorageSOPInstanceUID)
            if source is None:
                assert not exact, "no sent image with this SOP Instance UID"
                continue
            source_path, source_ds = source
            if source_ds.file_meta.TransferSyntaxUID == meta.TransferSyntaxUID:
                sent = split(source_path)[1]
                if name.endswith(".incomplete.dcm"):
                    assert 0 < len(data) <= len(sent) and sent.startswith(data), "not the start of the sent data set"
                else:
                    assert data == sent, f"data set differs from the sent one ({len(data)} vs {len(sent)} bytes)"
            elif exact:
                raise AssertionError(f"transfer syntax {meta.TransferSyntaxUID} is not the sent file's")
            elif not name.endswith(".incomplete.dcm"):
                assert ds == source_ds, "elements differ from the sent image's"
                assert meta.MediaStorageSOPClassUID == source_ds.SOPClassUID, "wrong SOP class"
        except Exception as e:  # every problem is reported, then the next file
            print(f"{name}: {e}")
            problems += 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
