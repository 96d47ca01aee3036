#!/usr/bin/python3
"""Writes the association PDUs (A-ASSOCIATE-RQ/AC/RJ, A-ABORT) of a loopback capture as raw files.

usage: extract_pdus.py CAPTURE.pcap OUTPUT_PREFIX

Reads a classic pcap with Ethernet or Linux cooked framing, puts each TCP direction's payload
in sequence order, frames it into PDUs and writes OUTPUT_PREFIX-rq.bin, -ac.bin, -rj.bin and
-abort.bin (a number is added when a capture holds more than one of a kind).
"""
import struct
import sys

NAMES = {1: "rq", 2: "ac", 3: "rj", 7: "abort"}


def packets(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        endian = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        endian = ">"
    else:
        sys.exit("not a classic pcap file: " + path)
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    pos = 24
    while pos + 16 <= len(data):
        incl = struct.unpack(endian + "I", data[pos + 8:pos + 12])[0]
        yield linktype, data[pos + 16:pos + 16 + incl]
        pos += 16 + incl


def tcp_segments(path):
    for linktype, frame in packets(path):
        if linktype == 1:        # Ethernet
            if struct.unpack(">H", frame[12:14])[0] != 0x0800:
                continue
            ip = frame[14:]
        elif linktype == 113:    # Linux cooked capture
            ip = frame[16:]
        elif linktype == 101:    # raw IPv4
            ip = frame
        else:
            sys.exit("unsupported link type %d" % linktype)
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        ihl = (ip[0] & 15) * 4
        total = struct.unpack(">H", ip[2:4])[0]
        tcp = ip[ihl:total]
        sport, dport, seq = struct.unpack(">HHI", tcp[:8])
        off = (tcp[12] >> 4) * 4
        key = (ip[12:16], sport, ip[16:20], dport)
        yield key, seq, tcp[13], tcp[off:]


def streams(path):
    """Per direction, the payload in sequence order (loopback loses nothing)."""
    order = []
    dirs = {}
    for key, seq, flags, payload in tcp_segments(path):
        d = dirs.setdefault(key, {"isn": None, "parts": {}})
        if key not in order:
            order.append(key)
        if flags & 0x02:  # SYN
            d["isn"] = (seq + 1) & 0xFFFFFFFF
        if payload:
            d["parts"][seq] = payload
    for key in order:
        d = dirs[key]
        isn = d["isn"] if d["isn"] is not None else min(d["parts"], default=0)
        out = bytearray()
        for seq in sorted(d["parts"], key=lambda s: (s - isn) & 0xFFFFFFFF):
            rel = (seq - isn) & 0xFFFFFFFF
            part = d["parts"][seq]
            if rel + len(part) > len(out):
                out += part[len(out) - rel:]
        yield key, bytes(out)


def main():
    capture, prefix = sys.argv[1], sys.argv[2]
    found = {}
    for _, data in streams(capture):
        pos = 0
        while pos + 6 <= len(data):
            ptype = data[pos]
            length = struct.unpack(">I", data[pos + 2:pos + 6])[0]
            pdu = data[pos:pos + 6 + length]
            if len(pdu) < 6 + length:
                break
            if ptype in NAMES:
                found.setdefault(ptype, []).append(pdu)
            pos += 6 + length
    for ptype, pdus in sorted(found.items()):
        for i, pdu in enumerate(pdus):
            suffix = NAMES[ptype] + ("" if len(pdus) == 1 else str(i + 1))
            with open("%s-%s.bin" % (prefix, suffix), "wb") as f:
                f.write(pdu)
            print("%s-%s.bin: %d bytes" % (prefix, suffix, len(pdu)))


if __name__ == "__main__":
    main()
