#!/usr/bin/python3
"""Writes the DICOM files the benchmark captures send: CT images, Explicit VR Little Endian.

usage: make-images.py DIR COUNT ROWS COLUMNS GROUP
       make-images.py DIR COUNT BYTES pdf GROUP

COUNT files go into DIR, named GROUP-00000.dcm and on. The second form writes Encapsulated PDF
documents of BYTES each instead: data sets without pixel data, kept whole in the details. Every file has its own SOP Instance
UID; patients, accession numbers and studies change every 50 images as they would in a day
at a modality. Pixel values are pseudo-random (fixed seed) so nothing along the way can
shrink them. UIDs are derived from GROUP and the index, so a rerun writes the same files.
"""
import sys

import numpy as np
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
ENCAPSULATED_PDF_STORAGE = "1.2.840.10008.5.1.4.1.1.104.1"
UID_ROOT = "2.25.3141592653589793238462643383"  # UUID-derived root, fixed for reproducibility


def main():
    out_dir, count, group = sys.argv[1], int(sys.argv[2]), int(sys.argv[5])
    pdf = sys.argv[4] == "pdf"
    rng = np.random.default_rng(group)
    if pdf:
        document = b"%PDF-1.4\n" + rng.integers(0, 256, size=int(sys.argv[3]), dtype=np.uint8).tobytes()
        document += b"\0" * (len(document) & 1)
        sop_class = ENCAPSULATED_PDF_STORAGE
    else:
        rows, cols = int(sys.argv[3]), int(sys.argv[4])
        # One pixel block per group; regenerating it per file would dominate the run time for
        # the large images and buys nothing.
        pixels = rng.integers(0, 4096, size=(rows, cols), dtype=np.uint16).tobytes()
        sop_class = CT_IMAGE_STORAGE

    for i in range(count):
        uid = lambda kind: f"{UID_ROOT}.{group}.{kind}.{i}"
        study = i // 50
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = sop_class
        meta.MediaStorageSOPInstanceUID = uid(3)
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        meta.ImplementationClassUID = f"{UID_ROOT}.0.1"
        ds = FileDataset(None, Dataset(), file_meta=meta, preamble=b"\0" * 128)
        ds.is_little_endian = True
        ds.is_implicit_VR = False
        ds.SpecificCharacterSet = "ISO_IR 100"
        if not pdf:
            ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.SOPClassUID = sop_class
        ds.SOPInstanceUID = uid(3)
        ds.StudyDate = "20261220"
        ds.StudyTime = "081500"
        ds.AccessionNumber = f"A{group}{study:05d}"
        ds.Modality = "DOC" if pdf else "CT"
        ds.Manufacturer = "Bench"
        ds.ReferringPhysicianName = ""
        ds.PatientName = f"Bench^Patient{group}x{study}"
        ds.PatientID = f"P{group}{study:05d}"
        ds.PatientBirthDate = "19700101"
        ds.PatientSex = "O"
        ds.StudyInstanceUID = f"{UID_ROOT}.{group}.1.{study}"
        ds.SeriesInstanceUID = f"{UID_ROOT}.{group}.2.{study}"
        ds.StudyID = str(study)
        ds.SeriesNumber = 1
        ds.InstanceNumber = i % 50 + 1
        if pdf:
            ds.MIMETypeOfEncapsulatedDocument = "application/pdf"
            ds.DocumentTitle = f"Report {i}"
            ds.EncapsulatedDocument = document
            ds.save_as(f"{out_dir}/{group}-{i:05d}.dcm", write_like_original=False)
            continue
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows = rows
        ds.Columns = cols
        ds.BitsAllocated = 16
        ds.BitsStored = 12
        ds.HighBit = 11
        ds.PixelRepresentation = 0
        ds.RescaleIntercept = "-1024"
        ds.RescaleSlope = "1"
        ds.PixelData = pixels
        ds.save_as(f"{out_dir}/{group}-{i:05d}.dcm", write_like_original=False)


if __name__ == "__main__":
    main()
