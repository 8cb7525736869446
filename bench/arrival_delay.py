#!/usr/bin/env python3
"""The time from a chunk's send to the moment its last byte is in the capture file, as another process sees it.

A sender on loopback writes small chunks at a steady rate, as a station does; a watcher polls the total size of
the capture files in the tool's output folder (what a kill -9 of the tool would leave) and notes, for each chunk,
when the size first covers its last byte. At the end the sender writes one more chunk and closes the connection:
the delay of that tail shows whether an ended connection is written at once. The files are then compared with
what was sent.

Server mode (--connect PORT): the sender connects to the tool. Client mode (--listen, --port-file F): the sender
listens on a port of its choosing and writes it to F for the tool to connect to.

Prints one line of key=value pairs: chunks, median_ms, p95_ms, max_ms, close_ms, sent, captured, identical.
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time


def folder_bytes(folder):
    """The capture files' bytes in name order (hours follow one another by name)."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".cap"))
    data = bytearray()
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            data += f.read()
    return bytes(data)


def folder_size(folder):
    total = 0
    try:
        with os.scandir(folder) as entries:
            for entry in entries:
                if entry.name.endswith(".cap"):
                    try:
                        total += entry.stat().st_size
                    except FileNotFoundError:
                        pass
    except FileNotFoundError:
        pass
    return total


def percentile(sorted_values, q):
    if not sorted_values:
        return float("nan")
    at = min(len(sorted_values) - 1, max(0, int(round(q * (len(sorted_values) - 1)))))
    return sorted_values[at]


def connect(args):
    if args.connect:
        give_up = time.monotonic() + args.give_up
        while True:
            try:
                return socket.create_connection(("127.0.0.1", args.connect), timeout=5)
            except OSError:
                if time.monotonic() > give_up:
                    raise
                time.sleep(0.05)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(args.give_up)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(tmp, args.port_file)
    peer, _ = server.accept()
    server.close()
    return peer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True, help="the tool's output folder")
    parser.add_argument("--connect", type=int, help="server mode: the tool's port")
    parser.add_argument("--port-file", help="client mode: where the port to connect to is written")
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--rate", type=int, default=20000, help="bytes per second")
    parser.add_argument("--chunk", type=int, default=1000)
    parser.add_argument("--poll-ms", type=float, default=1.0)
    parser.add_argument("--give-up", type=float, default=30, help="seconds to wait for the tool and the tail")
    parser.add_argument("--each", help="a file for each chunk's send time and delay (ms from the first send)")
    args = parser.parse_args()
    if not args.connect and not args.port_file:
        parser.error("--connect or --port-file")

    sock = connect(args)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ends = []  # (bytes up to and with the chunk, send time ns)
    lock = threading.Lock()
    done = threading.Event()
    seen = {}  # chunk index -> ns when its last byte was in the file
    sent_bytes = bytearray()

    def watch():
        next_index = 0
        while True:
            finished = done.is_set()
            size = folder_size(args.folder)
            now = time.monotonic_ns()
            with lock:
                while next_index < len(ends) and ends[next_index][0] <= size:
                    seen[next_index] = now
                    next_index += 1
                all_seen = next_index == len(ends)
            if finished and all_seen:
                return
            if finished and now > give_up_ns[0]:
                return
            time.sleep(args.poll_ms / 1000)

    give_up_ns = [0]
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()

    interval = args.chunk / args.rate
    count = int(args.seconds / interval)
    start = time.monotonic()
    total = 0

    def send_chunk(index):
        nonlocal total
        now = time.monotonic_ns()
        head = struct.pack(">QQ", index, now)
        body = (head + bytes((index + i) & 0xFF for i in range(args.chunk - len(head))))[: args.chunk]
        sock.sendall(body)
        sent_bytes.extend(body)
        total += len(body)
        with lock:
            ends.append((total, now))

    for index in range(count):
        wait = start + index * interval - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        send_chunk(index)
    # The tail: one more chunk, and the connection closed right after it.
    time.sleep(interval)
    send_chunk(count)
    sock.shutdown(socket.SHUT_WR)
    sock.close()
    closed = time.monotonic_ns()
    give_up_ns[0] = closed + int(args.give_up * 1e9)
    done.set()
    watcher.join()

    if args.each:
        with open(args.each, "w") as f:
            for i, (_, at) in enumerate(ends):
                delay = (seen[i] - at) / 1e6 if i in seen else float("nan")
                f.write(f"{(at - ends[0][1]) / 1e6:.1f}\t{delay:.1f}\n")
    delays = sorted((seen[i] - ends[i][1]) / 1e6 for i in range(count) if i in seen)
    missing = sum(1 for i in range(count + 1) if i not in seen)
    close_ms = (seen[count] - closed) / 1e6 if count in seen else float("nan")
    captured = folder_bytes(args.folder)
    identical = "yes" if captured == bytes(sent_bytes) else "no"
    print(
        f"chunks={count} median_ms={percentile(delays, 0.5):.1f} p95_ms={percentile(delays, 0.95):.1f} "
        f"max_ms={(delays[-1] if delays else float('nan')):.1f} close_ms={close_ms:.1f} missing={missing} "
        f"sent={len(sent_bytes)} captured={len(captured)} identical={identical}"
    )
    return 0 if identical == "yes" and missing == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
