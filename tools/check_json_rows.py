#!/usr/bin/python3
"""Checks linnavo-trace-cli's JSON Lines output.

  check_json_rows.py rows ROWS.jsonl [--details] [--tsv ROWS.tsv]
      every line is one JSON object with exactly the documented fields and types;
      with --tsv, the rows are the ones of the tab-separated output, with the same texts.
  check_json_rows.py batch LIST
      each line of LIST holds the arguments of one check (split at spaces).
  check_json_rows.py stats ROWS.jsonl STATS.jsonl
      the statistics by command (--stats-by command --format json) agree with a
      computation of their own from the rows: counts, failures, nearest-rank
      percentiles, maximum, slowest row and data set bytes.
"""
import ipaddress
import json
import math
import re
import sys

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
PENDING = (0xFF00, 0xFF01)


def fail(message):
    print(" ".join(sys.argv[1:]) + ": " + message, file=sys.stderr)
    sys.exit(1)


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8")  # raises on invalid UTF-8
    if text and not text.endswith("\n"):
        fail(f"{path}: the last line has no line end")
    objects = []
    for number, line in enumerate(text.split("\n")[:-1], 1):
        try:
            value = json.loads(line)
        except json.JSONDecodeError as e:
            fail(f"{path}:{number}: not JSON: {e}")
        if not isinstance(value, dict):
            fail(f"{path}:{number}: not an object")
        objects.append(value)
    return objects


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_ip_text(text):
    """Dotted IPv4, or IPv6 in its canonical short form (RFC 5952)."""
    if not isinstance(text, str):
        return False
    if re.match(r"^\d+\.\d+\.\d+\.\d+$", text):
        return True
    try:
        return ":" in text and str(ipaddress.IPv6Address(text)) == text
    except ValueError:
        return False


def check_endpoint(e, where):
    if not isinstance(e, dict) or set(e) - {"ip", "port", "ae"} or not {"ip", "port"} <= set(e):
        fail(f"{where}: bad endpoint {e!r}")
    if not is_ip_text(e["ip"]) or not is_int(e["port"]):
        fail(f"{where}: bad endpoint {e!r}")
    if "ae" in e and (not isinstance(e["ae"], str) or not e["ae"]):
        fail(f"{where}: bad AE title {e!r}")


def check_rows(path, details):
    fields = {"row": "int", "time": "time", "conn": "int", "level": "str", "kind": "str",
              "source": "endpoint", "destination": "endpoint", "command": "str", "status": "str",
              "status_code": "int?", "sop_class": "str", "sop_class_uid": "str?", "patient": "str",
              "study": "str", "size_bytes": "int?", "duration_ms": "num?", "message_id": "int?",
              "responded_id": "int?", "retrieve": "retrieve", "transfer_syntax_guessed": "bool",
              "compressed_pixel_data_unidentified": "bool"}
    if details:
        fields["details"] = "lines"
    rows = read_lines(path)
    for number, row in enumerate(rows, 1):
        where = f"{path}:{number}"
        if set(row) != set(fields):
            fail(f"{where}: fields {sorted(row)}")
        for name, kind in fields.items():
            v = row[name]
            ok = {"int": lambda: is_int(v),
                  "time": lambda: v is None or (isinstance(v, str) and TIME.match(v)),
                  "str": lambda: isinstance(v, str),
                  "endpoint": lambda: check_endpoint(v, where) or True,
                  "int?": lambda: v is None or is_int(v),
                  "str?": lambda: v is None or isinstance(v, str),
                  "num?": lambda: v is None or (isinstance(v, (int, float)) and not isinstance(v, bool)),
                  "bool": lambda: isinstance(v, bool),
                  "retrieve": lambda: v is None or (isinstance(v, dict) and set(v) == {"connection", "message_id"}
                                                    and (v["connection"] is None or is_int(v["connection"]))
                                                    and is_int(v["message_id"])),
                  "lines": lambda: isinstance(v, list) and all(isinstance(x, str) and "\n" not in x for x in v),
                  }[kind]()
            if not ok:
                fail(f"{where}: {name} = {v!r}")
        if row["retrieve"] is not None and not row["command"].startswith("C-STORE-"):
            fail(f"{where}: a retrieve link on {row['command']!r}")
        if row["compressed_pixel_data_unidentified"] and not row["transfer_syntax_guessed"]:
            fail(f"{where}: compressed pixel data unidentified without a guessed transfer syntax")
        if row["level"] not in ("ERROR", "info") or not re.match(r"^[a-z0-9-]+$", row["kind"]):
            fail(f"{where}: level or kind {row['level']!r} {row['kind']!r}")
    return rows


def check_against_tsv(rows, tsv_path):
    with open(tsv_path, encoding="utf-8") as f:
        lines = f.read().split("\n")[:-1]
    header, lines = lines[0].split("\t"), lines[1:]
    if len(lines) != len(rows):
        fail(f"{len(rows)} JSON rows, {len(lines)} tab-separated rows")
    same = {"Level": "level", "#": "conn", "Command": "command", "Status": "status",
            "SOP Class": "sop_class", "Patient": "patient", "Accession / Study": "study"}
    for number, (row, line) in enumerate(zip(rows, lines), 1):
        fields = dict(zip(header, line.split("\t")))
        for caption, key in same.items():
            if fields[caption] != str(row[key]):
                fail(f"row {number}: {caption} {fields[caption]!r}, JSON {key} {row[key]!r}")
        if row["time"] is not None and fields["Time"][:10] != row["time"][:10]:
            fail(f"row {number}: Time {fields['Time']!r}, JSON {row['time']!r}")


def nearest_rank(values, percent):
    ordered = sorted(values)
    return ordered[max(1, math.ceil(percent * len(ordered) / 100)) - 1]


def check_stats(rows_path, stats_path):
    rows = read_lines(rows_path)
    groups = {}

    def group(name):
        return groups.setdefault(name, {"count": 0, "failed": 0, "ms": [], "bytes": 0, "rows": []})

    requests = {}  # (conn, direction, message id) -> command name
    for row in rows:
        command = row["command"].split(" ")[0]
        if row["kind"] == "dimse-request" and command != "C-CANCEL-RQ":
            g = group(command)
            g["bytes"] += row["size_bytes"] or 0
            if row["status"].startswith("Incomplete:"):
                g["count"] += 1
                g["failed"] += 1
            else:
                key = (row["conn"], row["source"]["port"], row["message_id"])
                requests[key] = command
        elif row["kind"] == "dimse-response" and row["duration_ms"] is not None:
            key = (row["conn"], row["destination"]["port"], row["responded_id"])
            if key not in requests:
                continue
            g = group(requests[key])
            g["bytes"] += row["size_bytes"] or 0
            if row["status_code"] in PENDING:
                continue
            del requests[key]
            g["count"] += 1
            g["failed"] += row["level"] == "ERROR"
            g["ms"].append(row["duration_ms"])
            g["rows"].append((row["duration_ms"], row["row"]))
        elif row["kind"] == "no-final-response":
            key = (row["conn"], row["source"]["port"], row["message_id"])
            requests.pop(key, None)
            g = group(command)
            g["count"] += 1
            g["failed"] += 1
    for command in requests.values():  # still waiting at the end of the input
        group(command)["count"] += 1
        group(command)["failed"] += 1

    stats = {s["command"]: s for s in read_lines(stats_path)}
    if set(stats) != set(groups):
        fail(f"groups {sorted(stats)} instead of {sorted(groups)}")
    for name, g in groups.items():
        s = stats[name]
        if (s["count"], s["failed"]) != (g["count"], g["failed"]):
            fail(f"{name}: count/failed {s['count']}/{s['failed']} instead of {g['count']}/{g['failed']}")
        if abs(s["data_mb"] - g["bytes"] / 1048576) > 0.0006:
            fail(f"{name}: data_mb {s['data_mb']} instead of {g['bytes'] / 1048576}")
        if not g["ms"]:
            if any(s[k] is not None for k in ("median_ms", "p95_ms", "p99_ms", "max_ms", "slowest_row")):
                fail(f"{name}: durations without a final response: {s}")
            continue
        for key, percent in (("median_ms", 50), ("p95_ms", 95), ("p99_ms", 99), ("max_ms", 100)):
            if abs(s[key] - nearest_rank(g["ms"], percent)) > 0.0015:
                fail(f"{name}: {key} {s[key]} instead of {nearest_rank(g['ms'], percent)}")
        durations = {row: ms for ms, row in g["rows"]}
        if abs(durations.get(s["slowest_row"], -1) - max(g["ms"])) > 0.0015:
            fail(f"{name}: slowest row {s['slowest_row']} is not one of the slowest")
    print(f"{len(groups)} groups agree")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "batch":
        with open(sys.argv[2], encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    sys.argv = [sys.argv[0]] + line.split()
                    main()
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "rows":
        rows = check_rows(sys.argv[2], "--details" in sys.argv[3:])
        if "--tsv" in sys.argv[3:]:
            check_against_tsv(rows, sys.argv[sys.argv.index("--tsv") + 1])
        print(f"{len(rows)} rows")
    elif len(sys.argv) == 4 and sys.argv[1] == "stats":
        check_stats(sys.argv[2], sys.argv[3])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
