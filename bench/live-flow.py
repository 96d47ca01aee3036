#!/usr/bin/python3
"""Traffic and timing helpers for bench/live-drops.sh (run inside its network namespace).

  live-flow.py sink PORT               accept connections on 127.0.0.1:PORT, read and discard
  live-flow.py flow PORT COUNT RATE    one connection sending COUNT 1-byte segments, RATE a second
                                       (0: as fast as it can); prints the segments a second
  live-flow.py syn PORT COUNT          COUNT TCP SYNs to 127.0.0.1:PORT from changing ports
                                       (raw socket; a closed port answers each with a reset)
  live-flow.py segments PORT COUNT     COUNT 1-byte segments of one flow to 127.0.0.1:PORT
                                       (raw socket; each is answered with a reset)
  live-flow.py assoc PORT COUNT EVERY  COUNT associations (request, accept, release) one after
                                       another; after every EVERY a line with the count, then
                                       waits for a line on standard input
  live-flow.py latency                 reads rows on standard input and prints, once it ends, how
                                       long after a row's last frame (Time + Duration) it arrived
"""
import datetime
import os
import socket
import struct
import sys
import threading
import time


def sink(port):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(64)

    def drain(conn):
        with conn:
            while conn.recv(1 << 16):
                pass

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=drain, args=(conn,), daemon=True).start()


def flow(port, count, rate):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    start = time.monotonic()
    byte = b"x"
    if rate > 0:
        step = 1.0 / rate
        batch = max(1, rate // 1000)  # paced in steps of 1 ms
        sent = 0
        while sent < count:
            due = start + sent * step
            now = time.monotonic()
            if now < due:
                time.sleep(due - now)
            for _ in range(min(batch, count - sent)):
                s.send(byte)
            sent += batch
    else:
        for _ in range(count):
            s.send(byte)
    seconds = time.monotonic() - start
    s.close()
    print("%d segments in %.2f s: %.0f a second" % (count, seconds, count / seconds))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def raw(port, count, data):
    """COUNT segments from changing ports (SYNs), or 1-byte segments of one flow (data)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
    src = dst = socket.inet_aton("127.0.0.1")
    start = time.monotonic()
    for i in range(count):
        if data:
            sport, seq, flags, payload = 40000, 1000 + i, 0x18, b"x"  # PSH ACK
        else:
            sport, seq, flags, payload = 1024 + i % 60000, i, 0x02, b""  # SYN
        tcp = struct.pack("!HHIIBBHHH", sport, port, seq, 1, 5 << 4, flags, 65535, 0, 0) + payload
        pseudo = src + dst + struct.pack("!BBH", 0, socket.IPPROTO_TCP, len(tcp))
        tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
        s.sendto(tcp, ("127.0.0.1", 0))
    seconds = time.monotonic() - start
    print("%d %s in %.2f s: %.0f a second" % (count, "1-byte segments" if data else "SYNs", seconds, count / seconds))


def item(kind, body):
    return struct.pack("!BBH", kind, 0, len(body)) + body


def associate_rq():
    context = item(0x10, b"1.2.840.10008.3.1.1.1")
    presentation = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") + item(0x40, b"1.2.840.10008.1.2"))
    user = item(0x50, item(0x51, struct.pack("!I", 16384)) + item(0x52, b"1.2.826.0.1.3680043.9.7"))
    body = struct.pack("!HH", 1, 0) + b"LT_ARCHIVE".ljust(16) + b"LT_BENCH".ljust(16) + bytes(32)
    body += context + presentation + user
    return struct.pack("!BBI", 1, 0, len(body)) + body


def read_pdu(s):
    def exactly(n):
        data = b""
        while len(data) < n:
            more = s.recv(n - len(data))
            if not more:
                raise ConnectionError("closed")
            data += more
        return data
    head = exactly(6)
    return head[0], exactly(struct.unpack("!I", head[2:])[0])


def associations(port, count, every):
    """COUNT associations (request, accept, release) one after another; every EVERY of them a
    line "N" on standard output, so that the caller can take the reader's memory."""
    request = associate_rq()
    release = struct.pack("!BBI", 5, 0, 4) + bytes(4)
    start = time.monotonic()
    for i in range(1, count + 1):
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(request)
            kind, _ = read_pdu(s)
            if kind != 2:
                sys.exit("association %d: PDU type %d instead of an accept" % (i, kind))
            s.sendall(release)
            read_pdu(s)
        if i % every == 0:
            print(i, flush=True)
            sys.stdin.readline()  # the caller has taken its figure
    seconds = time.monotonic() - start
    sys.stderr.write("%d associations in %.1f s\n" % (count, seconds))


def latency():
    # A request's row is written once its response came, so it is timed apart: the other rows
    # (associations, responses, releases) time the way from their last frame to the output.
    own, requests = [], []
    header = None
    for line in sys.stdin:
        arrived = time.time()
        cells = line.rstrip("\n").split("\t")
        if header is None:
            header = cells
            continue
        row = dict(zip(header, cells))
        try:
            stamp = datetime.datetime.strptime(row["Time"], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        except (KeyError, ValueError):
            continue
        duration = row.get("Duration", "")
        if duration.endswith(" ms"):
            stamp += float(duration[:-3]) / 1000
        elif duration.endswith(" s"):
            stamp += float(duration[:-2])
        (requests if row.get("Command", "").endswith("-RQ") else own).append((arrived - stamp) * 1000)

    def figures(delays):
        if not delays:
            return "none"
        delays.sort()
        return "%d, median %.0f ms, largest %.0f ms" % (len(delays), delays[len(delays) // 2], delays[-1])

    print("rows after their last frame: %s; request rows after the request: %s (1 ms steps of the Time column)"
          % (figures(own), figures(requests)))


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    if args[0] == "sink":
        sink(int(args[1]))
    elif args[0] == "flow":
        flow(int(args[1]), int(args[2]), int(args[3]))
    elif args[0] in ("syn", "segments"):
        raw(int(args[1]), int(args[2]), args[0] == "segments")
    elif args[0] == "assoc":
        associations(int(args[1]), int(args[2]), int(args[3]))
    elif args[0] == "latency":
        latency()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
