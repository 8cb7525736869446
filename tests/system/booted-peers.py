#!/usr/bin/env python3
"""Stream peers for tests/system/booted-test, run inside the booted guest on loopback only.

Every peer sends the same stream: the lines "0000000000\\n", "0000000001\\n", ... (11 bytes each), one line
every 10 ms, so a capture file can be checked byte for byte against it (stream_ok). The number of bytes
handed to the socket so far is kept in COUNTFILE, for what a kill may have lost.

  booted-peers.py send PORT[,PORT...] COUNTFILE     connect to 127.0.0.1:PORT, and to the next port when
                                                     the connection ends, continuing the stream
  booted-peers.py serve PORT COUNTFILE              listen on 127.0.0.1:PORT, stream to each connection
  booted-peers.py caster PORT MOUNT USER PWFILE COUNTFILE LOGFILE
                                                     an NTRIP version 1 caster that streams only to a
                                                     request with Basic auth of USER and PWFILE's bytes
  booted-peers.py stream-ok FILE                    exit 0 when FILE is whole lines of the stream, in order
"""
import base64
import os
import socket
import sys
import time

LINE = 11


def line(n):
    return b"%010d\n" % n


def note(countfile, sent):
    tmp = countfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(sent))
    os.replace(tmp, countfile)


def stream(sock, countfile, start):
    """Sends from line start on until the peer goes; returns the next line to send."""
    n = start
    try:
        while True:
            sock.sendall(line(n))
            n += 1
            note(countfile, n * LINE)
            time.sleep(0.01)
    except OSError:
        return n


def send(ports, countfile):
    n = 0
    note(countfile, 0)
    while True:
        for port in ports:
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                continue
            sock.settimeout(None)
            n = stream(sock, countfile, n)
            sock.close()
        time.sleep(0.2)


def listener(port):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    return srv


def serve(port, countfile):
    srv = listener(port)
    n = 0
    note(countfile, 0)
    while True:
        conn, _ = srv.accept()
        n = stream(conn, countfile, n)
        conn.close()


def caster(port, mount, user, pwfile, countfile, logfile):
    with open(pwfile, "rb") as f:
        password = f.read()
    if password.endswith(b"\n"):
        password = password[:-1]
    wanted = b"Basic " + base64.b64encode(user.encode() + b":" + password)
    srv = listener(port)
    n = 0
    note(countfile, 0)
    while True:
        conn, _ = srv.accept()
        conn.settimeout(10)
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < 16384:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                head += chunk
        except OSError:
            conn.close()
            continue
        lines = head.split(b"\r\n")
        auth = [l.split(b":", 1)[1].strip() for l in lines[1:] if l.lower().startswith(b"authorization:")]
        good = lines[0].startswith(b"GET /" + mount.encode() + b" ") and auth == [wanted]
        with open(logfile, "a") as log:
            log.write("accepted\n" if good else "refused %r\n" % lines[0])
        if not good:
            conn.sendall(b"HTTP/1.0 401 Unauthorized\r\n\r\n")
            conn.close()
            continue
        conn.settimeout(None)
        conn.sendall(b"ICY 200 OK\r\n\r\n")
        n = stream(conn, countfile, n)
        conn.close()


def stream_ok(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % LINE:
        data = data[: len(data) - len(data) % LINE]
    last = -1
    for i in range(0, len(data), LINE):
        chunk = data[i : i + LINE]
        if not (chunk.endswith(b"\n") and chunk[:-1].isdigit()):
            print("%s: not the stream at byte %d: %r" % (path, i, chunk), file=sys.stderr)
            return 1
        n = int(chunk[:-1])
        if n <= last:
            print("%s: line %d after %d at byte %d" % (path, n, last, i), file=sys.stderr)
            return 1
        last = n
    return 0


def main(argv):
    what = argv[1]
    if what == "send":
        send([int(p) for p in argv[2].split(",")], argv[3])
    elif what == "serve":
        serve(int(argv[2]), argv[3])
    elif what == "caster":
        caster(int(argv[2]), argv[3], argv[4], argv[5], argv[6], argv[7])
    elif what == "stream-ok":
        return stream_ok(argv[2])
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
