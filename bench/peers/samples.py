#!/usr/bin/env python3
"""Writes the samples file of the peer programs (see samples.h): the daily
interface reply that bench/graphs.cpp draws (dailyIfaceReply there), 384
samples of 300 s ending 2024-03-13 06:00 UTC, in and out as sine waves.
Python's math.sin is the C library's, so the values are the same to the bit.
Keep the two in step.

usage: samples.py OUT
"""
import math
import sys

END_TIME = 1710309600
SPAN = 115200  # the daily period
SAMPLES = 384


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "w") as f:
        f.write(f"{END_TIME} {SPAN}\n")
        for i in range(SAMPLES):
            t = END_TIME - 300 * (SAMPLES - 1 - i)
            rx = int(2000000 + 1500000 * math.sin(i / 16.0))
            tx = int(800000 + 600000 * math.cos(i / 12.0))
            f.write(f"{t} {rx} {tx}\n")


if __name__ == "__main__":
    main()
