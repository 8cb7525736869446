#!/usr/bin/env python3
"""The load of bench/fleet: one process that connects to N listening stations on loopback and sends each one its
own reproducible stream at a slow rate in small writes, the sends spread evenly over each interval as stations
are. `check` regenerates a station's stream and compares it with what it captured. With --file, each station is sent
that file over and over (a real station's frames), from its own place in it."""
import argparse
import hashlib
import socket
import sys
import time


looped = None


def chunk(station, index, size):
    if looped is not None:
        # Stations start apart in the file, so that their frames do not all fall on the same ticks.
        at = (station * 997 + index * size) % len(looped)
        out = looped[at:at + size]
        while len(out) < size:
            out += looped[:size - len(out)]
        return out
    # Every chunk differs from every other one, so a lost, doubled or moved chunk shows.
    out = b""
    counter = 0
    while len(out) < size:
        out += hashlib.blake2b(b"%d/%d/%d" % (station, index, counter), digest_size=64).digest()
        counter += 1
    return out[:size]


def stream(station, total, size):
    out = bytearray()
    index = 0
    while len(out) < total:
        out += chunk(station, index, size)
        index += 1
    return bytes(out[:total])


def send(args):
    ports = [int(p) for p in args.ports.split(",")]
    connect_by = time.monotonic() + args.connect_seconds
    sockets = []
    for port in ports:
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > connect_by:
                    sys.exit("cannot connect to port %d" % port)
                time.sleep(0.05)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sockets.append(s)
    print("connected", len(sockets), flush=True)
    interval = args.chunk / args.rate
    count = len(sockets)
    sent = [0] * count
    start = time.monotonic()
    end = start + args.seconds
    tick = 0
    # Station i sends at start + tick * interval + i * interval / count.
    while True:
        tick_start = start + tick * interval
        if tick_start >= end:
            break
        for i, s in enumerate(sockets):
            due = tick_start + i * interval / count
            wait = due - time.monotonic()
            if wait > 0.002:
                time.sleep(wait)
            s.sendall(chunk(i, tick, args.chunk))
            sent[i] += args.chunk
        tick += 1
    for s in sockets:
        s.shutdown(socket.SHUT_WR)
        s.close()
    with open(args.sent, "w") as f:
        f.write("\n".join(str(n) for n in sent) + "\n")
    print("sent", sum(sent), "bytes in", tick, "rounds", flush=True)


def check(args):
    sent = [int(line) for line in open(args.sent).read().split()]
    bad = 0
    for i, total in enumerate(sent):
        captured = b""
        for path in sorted(args.captures[i].split(":")) if args.captures[i] else []:
            with open(path, "rb") as f:
                captured += f.read()
        if captured != stream(i, total, args.chunk):
            bad += 1
            print("station %d: captured %d bytes of %d, %s" % (i, len(captured), total,
                  "a prefix" if stream(i, total, args.chunk).startswith(captured) else "differing"))
    print("identical", len(sent) - bad, "of", len(sent))
    sys.exit(1 if bad else 0)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("send")
    s.add_argument("--ports", required=True)
    s.add_argument("--rate", type=int, default=1024)
    s.add_argument("--chunk", type=int, default=128)
    s.add_argument("--seconds", type=float, required=True)
    s.add_argument("--connect-seconds", type=float, default=60)
    s.add_argument("--sent", required=True)
    c = sub.add_parser("check")
    c.add_argument("--chunk", type=int, default=128)
    c.add_argument("--sent", required=True)
    c.add_argument("--captures-from", required=True, help="file: one line per station, its files joined by ':'")
    for p in (s, c):
        p.add_argument("--file", help="send this file looped instead of the pattern")
    args = parser.parse_args()
    if args.file:
        global looped
        looped = open(args.file, "rb").read()
        if not looped:
            sys.exit(args.file + " is empty")
    if args.command == "send":
        send(args)
    else:
        args.captures = open(args.captures_from).read().split("\n")
        check(args)


if __name__ == "__main__":
    main()
