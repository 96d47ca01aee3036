#!/usr/bin/python3
"""Writes a capture whose connections each hold millions of one-byte out-of-order segments.

Usage: tcp-pending-overhead.py OUT.pcap [CONNECTIONS] [SEGMENTS_PER_CONNECTION]
(defaults 4 and 4000000; about 60 bytes per segment on disk)

Each connection opens with a SYN, then sends one byte at every other sequence number, so nothing
is ever in order and every byte is held as its own out-of-order entry.
"""
import struct
import sys

out = sys.argv[1]
conns = int(sys.argv[2]) if len(sys.argv) > 2 else 4
per_conn = int(sys.argv[3]) if len(sys.argv) > 3 else 4000000


def datagram(sport, seq, flags, payload):
    ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 40 + len(payload), 0, 0x4000, 64, 6, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
    tcp = struct.pack('>HHIIBBHHH', sport, 104, seq, 0, 0x50, flags, 1000, 0, 0)
    return ip + tcp + payload


with open(out, 'wb') as f:
    f.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
    for c in range(conns):
        records = [datagram(40000 + c, 1000, 0x02, b'')]
        records += [datagram(40000 + c, 1002 + 2 * i, 0x10, b'x') for i in range(per_conn)]
        for i, d in enumerate(records):
            f.write(struct.pack('<IIII', 1700000000 + c, i % 1000000, len(d), len(d)) + d)
