#!/usr/bin/python3
"""Writes the fuzz seed corpora under corpus/<target>/ from the committed fixtures.

Usage: make_corpus.py [FIXTURE_DIR]   (default: ../fixtures next to this script)

Each seed is named after the fixture it comes from. Re-running rewrites the same files.
"""
import hashlib
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'fixtures')
OUT = os.path.join(HERE, 'corpus')

MAX_FILE_SEED = 32 * 1024       # capture files copied whole up to this size
MAX_STREAM_BYTES = 48 * 1024    # bytes per side kept of a connection's streams


def read_pcap(path):
    """Yields (time, link type, frame) of a classic pcap file."""
    with open(path, 'rb') as f:
        data = f.read()
    magic = struct.unpack('<I', data[:4])[0]
    if magic in (0xA1B2C3D4, 0xA1B23C4D):
        e = '<'
    elif magic in (0xD4C3B2A1, 0x4D3CB2A1):
        e = '>'
    else:
        return
    nano = magic in (0xA1B23C4D, 0x4D3CB2A1)
    link = struct.unpack(e + 'I', data[20:24])[0]
    pos = 24
    while pos + 16 <= len(data):
        sec, frac, incl, _ = struct.unpack(e + 'IIII', data[pos:pos + 16])
        pos += 16
        yield sec + frac / (1e9 if nano else 1e6), link, data[pos:pos + incl]
        pos += incl


def datagram_of(link, frame):
    if link == 1:
        off = 14
        etype = struct.unpack('>H', frame[12:14])[0]
        while etype in (0x8100, 0x88A8):
            etype = struct.unpack('>H', frame[off + 2:off + 4])[0]
            off += 4
        return frame[off:] if etype == 0x0800 else None
    if link == 113:
        return frame[16:]
    if link == 276:
        return frame[20:]
    if link in (0, 108):
        return frame[4:]
    if link in (12, 14, 101, 228):
        return frame
    return None


class Segment:
    pass


def segments(path):
    out = []
    for t, link, frame in read_pcap(path):
        ip = datagram_of(link, frame)
        if ip is None or len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        ihl = (ip[0] & 15) * 4
        total = struct.unpack('>H', ip[2:4])[0] or len(ip)
        ip = ip[:total]
        tcp = ip[ihl:]
        if len(tcp) < 20:
            continue
        s = Segment()
        s.time = t
        s.datagram = bytes(ip)
        s.src = (ip[12:16], struct.unpack('>H', tcp[0:2])[0])
        s.dst = (ip[16:20], struct.unpack('>H', tcp[2:4])[0])
        s.seq = struct.unpack('>I', tcp[4:8])[0]
        s.flags = tcp[13]
        s.window = struct.unpack('>H', tcp[14:16])[0]
        s.payload = bytes(tcp[(tcp[12] >> 4) * 4:])
        out.append(s)
    return out


def connections(segs):
    """Groups segments by endpoint pair: a list of (client, server, segments)."""
    conns = {}
    order = []
    for s in segs:
        key = frozenset((s.src, s.dst))
        if key not in conns:
            syn_ack = (s.flags & 0x12) == 0x12
            client, server = (s.dst, s.src) if syn_ack else (s.src, s.dst)
            conns[key] = (client, server, [])
            order.append(key)
        conns[key][2].append(s)
    return [conns[k] for k in order]


def stream_chunks(client, segs):
    """In-order payload runs of both sides, retransmissions dropped: a list of (side, bytes)."""
    next_seq = {}
    chunks = []
    kept = [0, 0]
    for s in segs:
        side = 0 if s.src == client else 1
        if s.flags & 0x02:
            next_seq[side] = (s.seq + 1) & 0xFFFFFFFF
            continue
        if not s.payload:
            continue
        expect = next_seq.get(side, s.seq)
        if s.seq != expect:
            continue
        next_seq[side] = (s.seq + len(s.payload)) & 0xFFFFFFFF
        data = s.payload[:max(0, MAX_STREAM_BYTES - kept[side])]
        if not data:
            continue
        kept[side] += len(data)
        if chunks and chunks[-1][0] == side and len(chunks[-1][1]) + len(data) <= 0xFFFF:
            chunks[-1] = (side, chunks[-1][1] + data)
        else:
            chunks.append((side, data))
    return chunks


def write(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def chunk_records(chunks):
    out = bytearray()
    for side, data in chunks:
        while data:
            part, data = data[:0xFFFF], data[0xFFFF:]
            out += bytes([side]) + struct.pack('>H', len(part)) + part
    return bytes(out)


def pdus(stream):
    """Whole PDUs of one side's stream: a list of (type, bytes with header)."""
    out = []
    pos = 0
    while pos + 6 <= len(stream):
        length = struct.unpack('>I', stream[pos + 2:pos + 6])[0]
        if pos + 6 + length > len(stream):
            break
        out.append((stream[pos], stream[pos:pos + 6 + length]))
        pos += 6 + length
    return out


def messages(stream):
    """Command sets and data sets assembled from the P-DATA-TF PDUs of one side."""
    out = []
    parts = {}
    for ptype, pdu in pdus(stream):
        if ptype != 4:
            continue
        pos = 6
        while pos + 6 <= len(pdu):
            n = struct.unpack('>I', pdu[pos:pos + 4])[0]
            if n < 2 or pos + 4 + n > len(pdu):
                break
            hdr = pdu[pos + 5]
            key = (pdu[pos + 4], hdr & 1)
            parts.setdefault(key, bytearray()).extend(pdu[pos + 6:pos + 4 + n])
            if hdr & 2:
                out.append((hdr & 1, bytes(parts.pop(key))))
            pos += 4 + n
    return out


def strip_file_meta(data):
    """A data set file without its preamble and group 0002."""
    if data[128:132] != b'DICM':
        return data
    pos = 132
    while pos + 8 <= len(data) and struct.unpack('<H', data[pos:pos + 2])[0] == 2:
        vr = data[pos + 4:pos + 6]
        if vr in (b'OB', b'OW', b'OF', b'SQ', b'UT', b'UN'):
            pos += 12 + struct.unpack('<I', data[pos + 8:pos + 12])[0]
        else:
            pos += 8 + struct.unpack('<H', data[pos + 6:pos + 8])[0]
    return data[pos:]


def tracker_seed(client, segs, limit):
    """Built-segment records of one connection (content check on, endpoint pair 0)."""
    out = bytearray([0])
    first = {}
    last_time = segs[0].time
    for s in segs[:limit]:
        side = 0 if s.src == client else 1
        first.setdefault(side, s.seq)
        step = max(-128, min(127, int(round((s.time - last_time) * 100))))
        last_time = s.time
        n = len(s.payload)
        length = n if n < 4096 else 0xF000 | min(n // 16, 0xFFF)  # long payloads in units of 16
        out += bytes([side, s.flags]) + struct.pack('>IHHb', (s.seq - first[side]) & 0xFFFFFFFF, s.window,
                                                    length, step)
    return bytes(out)


def raw_seed(segs, limit):
    out = bytearray([0x80])
    for s in segs[:limit]:
        out += b'\x80' + struct.pack('>H', len(s.datagram)) + s.datagram
    return bytes(out)


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    names = sorted(os.listdir(FIXTURES))
    seen = set()

    def unique(target, name, data):
        digest = hashlib.sha1(target.encode() + data).hexdigest()
        if digest in seen:
            return
        seen.add(digest)
        write(target, name, data)

    for name in names:
        path = os.path.join(FIXTURES, name)
        if not (name.endswith('.pcap') or name.endswith('.pcapng')):
            continue
        data = open(path, 'rb').read()
        base = os.path.splitext(name)[0] + ('-ng' if name.endswith('.pcapng') else '')
        if len(data) <= MAX_FILE_SEED:
            unique('capture_file', base + '.pcap', data)
        if name.endswith('.pcapng'):
            continue
        selector = {1: 0, 101: 2, 113: 5, 276: 6, 0: 7}
        for k, (t, link, frame) in enumerate(list(read_pcap(path))[:40:8]):
            if link in selector:
                unique('kernel_filter', '%s-frame%d' % (base, k), bytes([selector[link], k % 16]) + frame[:2048])
            ip = datagram_of(link, frame)
            if ip is not None and link != 101:  # the datagram again as a raw IPv4 frame (DLT_RAW)
                unique('kernel_filter', '%s-frame%d-raw' % (base, k), bytes([1, k % 16]) + ip[:2048])
        segs = segments(path)
        for i, (client, server, csegs) in enumerate(connections(segs)):
            tag = '%s-%d' % (base, i + 1)
            chunks = stream_chunks(client, csegs)
            port = {104: 0, 11112: 1}.get(server[1], 2)
            config = port | (4 if port == 2 else 0) | (1 << 3)
            if chunks:
                if name.startswith('tls'):
                    unique('tls', tag, bytes([1]) + chunk_records(chunks))
                else:
                    unique('dicom_stream', tag, bytes([config]) + chunk_records(chunks))
            if name in ('echo.pcap', 'find.pcap', 'assoc-abort.pcap', 'refused.pcap', 'mid-transfer.pcap',
                        'store-three-images.pcap'):
                unique('tcp_tracker', tag, tracker_seed(client, csegs, 300))
            if name in ('echo.pcap', 'assoc-rejected.pcap', 'refused.pcap'):
                unique('tcp_tracker', tag + '-raw', raw_seed(csegs, 100))
            for side in (0, 1):
                stream = b''.join(c[1] for c in chunks if c[0] == side)
                for ptype, pdu in pdus(stream):
                    if ptype in (1, 2, 3, 7):
                        unique('pdu', '%s-%d-type%d' % (tag, side, ptype), pdu)
                for j, (is_cmd, msg) in enumerate(messages(stream)[:6]):
                    unique('dataset', '%s-%d-%s%d' % (tag, side, 'cmd' if is_cmd else 'data', j), msg[:16384])

    for name in sorted(os.listdir(os.path.join(FIXTURES, 'pdu'))):
        if name.endswith('.bin'):
            unique('pdu', 'fixture-' + name[:-4], open(os.path.join(FIXTURES, 'pdu', name), 'rb').read())
    for name in sorted(os.listdir(os.path.join(FIXTURES, 'datasets'))):
        if name.endswith('.dcm'):
            data = strip_file_meta(open(os.path.join(FIXTURES, 'datasets', name), 'rb').read())
            unique('dataset', 'fixture-' + name[:-4], data)
    tls_dir = os.path.join(FIXTURES, 'tls')
    if os.path.isdir(tls_dir):
        for name in sorted(os.listdir(tls_dir)):
            if not name.endswith('.segments'):
                continue
            base = name[:-len('.segments')]
            streams = [open(os.path.join(tls_dir, base + s), 'rb').read() for s in ('.client.bin', '.server.bin')]
            pos = [0, 0]
            chunks = []
            for line in open(os.path.join(tls_dir, name)):
                fields = line.split()
                if len(fields) != 3:
                    continue
                side, n = int(fields[1]), int(fields[2])
                chunks.append((side, streams[side][pos[side]:pos[side] + n]))
                pos[side] += n
            unique('tls', 'fixture-' + base, bytes([1]) + chunk_records(chunks))


main()
