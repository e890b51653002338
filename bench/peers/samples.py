#!/usr/bin/env python3
"""Writes the samples file of the peer programs (see samples.h) from a reply
fixture: the Data reply of one interface and period, unpacked as the image
pipeline unpacks it (a value word with bit 31 set is joined with its partner
in the continuation record).

usage: samples.py FIXTURE NAME PERIOD OUT
"""
import json
import sys

SPANS = {1: 115200, 2: 691200, 3: 2764800, 4: 33177600}
DATA_COMMAND = 5  # interface Data request


def dataReply(fixture, name, period):
    for entry in fixture["replies"]:
        when = {k.lower(): v for k, v in entry["when"].items()}
        if when.get("u32 0xff0007") == DATA_COMMAND and when.get("string 0xd4", name) == name \
                and when.get("u32 0xd5") == period:
            return {k.lower(): v for k, v in entry["reply"].items()}
    sys.exit(f"samples.py: no Data reply for {name} period {period} in the fixture")


def unpack(words, n, m):
    samples, k = [], 0
    for _ in range(n):
        if k + m >= len(words):
            break
        values, continued = [], False
        for j in range(m):
            v = words[k + 1 + j]
            partner = k + m + 2 + j
            if v & 0x80000000 and partner < len(words):
                v = ((v & 0x7FFFFFFF) << 31) | words[partner]
                continued = True
            values.append(v)
        samples.append((words[k], values))
        k += (m + 1) * (2 if continued else 1)
    return samples


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    fixturePath, name, period, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    with open(fixturePath) as f:
        fixture = json.load(f)
    reply = dataReply(fixture, name, period)
    n, m = reply.get("u32 0x8a3", 0), reply.get("u32 0x8a4", 0)
    end = reply.get("u32 0x8a5", fixture.get("now", 0))
    if m < 2:
        sys.exit("samples.py: the peers draw two curves; the reply has " + str(m))
    with open(out, "w") as f:
        f.write(f"{end} {SPANS[period]}\n")
        for t, values in unpack(reply.get("u32_array 0x8ad", []), n, m):
            f.write(f"{t} {values[0]} {values[1]}\n")


if __name__ == "__main__":
    main()
