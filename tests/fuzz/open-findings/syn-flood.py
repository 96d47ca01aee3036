#!/usr/bin/python3
"""Writes a capture of SYNs to port 104 that nobody answers, each from another client port.

Usage: syn-flood.py OUT.pcap [COUNT]   (default 1000000; 54 bytes per SYN on disk)
"""
import struct
import sys

out = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000

with open(out, 'wb') as f:
    f.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
    for i in range(count):
        src = bytes([10, 1 + (i >> 16) % 250, 0, 1])
        ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 40, 0, 0x4000, 64, 6, 0, src, bytes([10, 0, 0, 2]))
        tcp = struct.pack('>HHIIBBHHH', 1024 + (i & 0xFFFF) % 64000, 104, i, 0, 0x50, 0x02, 64240, 0, 0)
        f.write(struct.pack('<IIII', 1700000000 + i // 10000, (i % 10000) * 100, 40, 40) + ip + tcp)
