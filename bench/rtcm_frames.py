#!/usr/bin/env python3
"""Writes the whole RTCM 3 frames of the given logs, in order, with what lies between them (the parts of frames a log
begins or ends inside, other protocols' frames) left out: looped, the result is an unbroken stream of real frames."""
import sys


def crc24q(data):
    crc = 0
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def frames(data):
    i = 0
    while i + 6 <= len(data):
        # Preamble, six reserved zero bits, a 10-bit length, the message, a 24-bit CRC.
        if data[i] == 0xD3 and data[i + 1] & 0xFC == 0:
            end = i + 3 + ((data[i + 1] & 0x03) << 8 | data[i + 2]) + 3
            if end <= len(data) and crc24q(data[i:end - 3]) == int.from_bytes(data[end - 3:end], "big"):
                yield data[i:end]
                i = end
                continue
        i += 1


def main():
    if len(sys.argv) < 3:
        sys.exit("rtcm_frames.py OUT LOG...")
    count = 0
    with open(sys.argv[1], "wb") as out:
        for path in sys.argv[2:]:
            for frame in frames(open(path, "rb").read()):
                out.write(frame)
                count += 1
    if count == 0:
        sys.exit("no RTCM 3 frames in " + " ".join(sys.argv[2:]))
    print(count)


if __name__ == "__main__":
    main()
