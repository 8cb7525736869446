#!/usr/bin/env python3
"""Fetches /metrics from a vantrel endpoint the way Prometheus does: one kept-alive connection, one GET a period.

bench/run starts it beside the measured tool, never inside it, so the scraper's own CPU is not the tool's.

  scrape.py --port P --out FILE [--ready FILE] [--every S]
      until SIGTERM; FILE's first line: requests=N ok=M failed=F, then a line per fetch: the monotonic ns of
      its request and the answer's status, 0 when none came
  scrape.py --port P --out FILE --burst N --pid PID
      N fetches back to back once the endpoint answers; FILE: requests, ok, cpu_s (PID's CPU over the N),
      wall_s, bytes (of one answer)
  scrape.py --port P --out FILE --for S --pid PID --beside PID2
      one fetch every period for S seconds from PID's endpoint, while PID2, a like process nobody asks, idles
      beside it; FILE: requests, ok, seconds, cpu_s (PID's CPU), beside_cpu_s (PID2's)
CPU is read from the scheduler's per-thread counters (/proc/PID/task/*/schedstat), in nanoseconds: at one fetch a
second the difference is far below a clock tick a second.
"""
import argparse
import http.client
import os
import signal
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--ready")
parser.add_argument("--every", type=float, default=1.0)
parser.add_argument("--burst", type=int, default=0)
parser.add_argument("--pid", type=int, default=0)
parser.add_argument("--for", dest="seconds", type=float, default=0)
parser.add_argument("--beside", type=int, default=0)
parser.add_argument("--give-up", type=float, default=120.0, help="seconds to wait for a first answer")
args = parser.parse_args()

class Stop(Exception):
    pass


def on_term(_signal, _frame):
    # Raised into whatever waits, a sleep or a fetch, so the counts are written at once.
    raise Stop()


signal.signal(signal.SIGTERM, on_term)
signal.signal(signal.SIGINT, on_term)


class Scraper:
    def __init__(self, port):
        self.port = port
        self.connection = None

    def fetch(self):
        """The status and body of one GET /metrics, or None when the endpoint did not answer."""
        for attempt in range(2):  # the endpoint may have closed an idle kept-alive connection
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                self.connection.request("GET", "/metrics")
                response = self.connection.getresponse()
                return response.status, response.read()
            except (OSError, http.client.HTTPException):
                if self.connection is not None:
                    self.connection.close()
                self.connection = None
                if attempt == 1:
                    return None
        return None


def cpu_seconds(pid):
    """The CPU time of every thread the process has now (threads that ended are not counted)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def write(text):
    temporary = args.out + ".part"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, args.out)


def first_answer_or_exit(scraper):
    """The endpoint's first answer, then a second's rest past the start-up's own work; exits when none comes."""
    deadline = time.monotonic() + args.give_up
    while time.monotonic() < deadline:
        answer = scraper.fetch()
        if answer is not None:
            time.sleep(1)
            return answer
        time.sleep(0.05)
    write("requests=0 ok=0 error=no_answer\n")
    sys.exit(1)


scraper = Scraper(args.port)
if args.ready:
    open(args.ready, "w").close()

if args.burst:
    size = len(first_answer_or_exit(scraper)[1])
    ok = 0
    before, began = cpu_seconds(args.pid), time.monotonic()
    for _ in range(args.burst):
        answer = scraper.fetch()
        if answer is not None and answer[0] == 200:
            ok += 1
    wall, cpu = time.monotonic() - began, cpu_seconds(args.pid) - before
    write(f"requests={args.burst} ok={ok} cpu_s={cpu:.6f} wall_s={wall:.3f} bytes={size}\n")
    sys.exit(0 if ok == args.burst else 1)

if args.seconds:
    first_answer_or_exit(scraper)
    requests = ok = 0
    before, beside, began = cpu_seconds(args.pid), cpu_seconds(args.beside), time.monotonic()
    next_at = began
    while time.monotonic() - began < args.seconds:
        answer = scraper.fetch()
        requests += 1
        ok += 1 if answer is not None and answer[0] == 200 else 0
        next_at += args.every
        time.sleep(max(0.0, next_at - time.monotonic()))
    wall = time.monotonic() - began
    cpu, beside = cpu_seconds(args.pid) - before, cpu_seconds(args.beside) - beside
    write(f"requests={requests} ok={ok} seconds={wall:.3f} cpu_s={cpu:.6f} beside_cpu_s={beside:.6f}\n")
    sys.exit(0 if ok == requests else 1)

# Each fetch as "ns status", status 0 when nothing answered. Quickly at first, so the first scrape comes as soon as
# the endpoint listens; then once a period.
fetches = []
next_at = time.monotonic()
try:
    while True:
        began = time.monotonic_ns()
        answer = scraper.fetch()
        now = time.monotonic()
        if answer is None and not fetches:
            time.sleep(0.05)
            continue
        fetches.append((began, answer[0] if answer is not None else 0))
        next_at = max(next_at + args.every, now)
        time.sleep(max(0.0, next_at - time.monotonic()))
except Stop:
    pass
signal.signal(signal.SIGTERM, signal.SIG_IGN)
ok = sum(1 for _, status in fetches if status == 200)
write(f"requests={len(fetches)} ok={ok} failed={len(fetches) - ok}\n" + "".join(f"{ns} {status}\n" for ns, status in fetches))
