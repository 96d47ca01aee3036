#!/usr/bin/python3
"""Checks a sanitised capture against its original.

Usage: check_sanitize.py CLI ORIGINAL SANITISED [PORT]   (PORT: the DICOM port, also given as --ports)

- the rows are the same except the Patient and Accession / Study columns (and the key values of
  query summaries);
- the packet records have the same count, lengths and times (tshark);
- tshark's DICOM dissector finds nothing malformed that it did not find in the original;
- no patient value of the original (nor a part of a name) appears anywhere in the copy's bytes.
Prints what failed and exits 1, else exits 0.
"""
import re
import subprocess
import sys

# Elements whose values identify the patient, the study or the staff (the dump's tag texts).
PATIENT_TAGS = re.compile(r"\((0010,[0-9A-F]{4}|0008,0050|0008,0080|0008,0081|0008,0090|0008,1010|0008,1030|"
                          r"0008,103E|0008,1040|0008,1050|0008,1070|0020,0010|0032,1032|0040,0006)\)")
DUMP_LINE = re.compile(r"^\s*\(([0-9A-F]{4}),([0-9A-F]{4})\) (\S\S)\s+\d+\s+(.*)$")


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False).stdout.decode(
        "utf-8", "replace")


PORTS = []


def rows(cli, capture):
    out = []
    for line in run([cli] + PORTS + [capture]).splitlines()[1:]:
        fields = line.split("\t")
        # Level, #, Time, Source, Destination, Command, Status, SOP Class, Size, Duration.
        status = fields[6]
        if status.startswith("Query:") or status.startswith("Retrieve:"):
            status = re.sub(r"=[^,;]*", "=", status)
        out.append(fields[:6] + [status, fields[7]] + fields[10:])
    return out


def patient_values(cli, capture):
    values = set()
    for line in run([cli, "--details"] + PORTS + [capture]).splitlines():
        m = DUMP_LINE.match(line)
        if not m:
            continue
        tag = "(%s,%s)" % (m.group(1), m.group(2))
        rest = m.group(4)
        value = rest[34:].strip() if len(rest) > 34 else ""
        if not value or not (m.group(3) == "PN" or PATIENT_TAGS.match(tag)):
            continue
        values.add(value)
        for part in re.split(r"[\^=\\ ]+", value):
            values.add(part)
    return {v for v in values if len(v) >= 3 and v.strip("*?") == v}


def records(capture):
    return run(["tshark", "-r", capture, "-T", "fields", "-e", "frame.len", "-e", "frame.cap_len", "-e",
                "frame.time_epoch"]).splitlines()


def malformed(capture, port):
    text = run(["tshark", "-r", capture, "-d", "tcp.port==%s,dicom" % port, "-V"])
    return len([l for l in text.splitlines() if "malformed" in l.lower()])


def main():
    cli, original, sanitised = sys.argv[1:4]
    port = sys.argv[4] if len(sys.argv) > 4 else "11112"
    if len(sys.argv) > 4:
        PORTS.extend(["--ports", port])
    failures = []
    a, b = rows(cli, original), rows(cli, sanitised)
    if a != b:
        for x, y in zip(a, b):
            if x != y:
                failures.append("rows differ:\n  %s\n  %s" % ("\t".join(x), "\t".join(y)))
                break
        if len(a) != len(b):
            failures.append("row count %d != %d" % (len(a), len(b)))
    if records(original) != records(sanitised):
        failures.append("packet records differ in count, length or time")
    before, after = malformed(original, port), malformed(sanitised, port)
    if after > before:
        failures.append("tshark finds %d malformed packets, %d in the original" % (after, before))
    data = open(sanitised, "rb").read()
    values = patient_values(cli, original)
    for value in sorted(values):
        if value.encode("utf-8", "replace") in data:
            failures.append("patient value left in the copy: %r" % value)
    if not values:
        failures.append("no patient values found in the original (the check would prove nothing)")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
