#!/usr/bin/env python3
"""Writes sources.json: one Data reply per source kind, for the golden images.

The samples are smooth made-up curves with a few features worth seeing: a gap
in the interface data, values of 2^31 or more in two-slot records, memory
above and below its total size, samples before the start of the period.
Run it from this folder; the output is deterministic.
"""
import json
import math

END = 1710309600  # 2024-03-13 06:00 UTC, a Wednesday
SPANS = {1: 115200, 2: 691200, 3: 2764800, 4: 33177600}


def records(times, curves):
    """The record array: t, v0..vm-1; values of 2^31 or more take a second record."""
    words = []
    for i, t in enumerate(times):
        values = [c[i] for c in curves]
        if any(v >= 1 << 31 for v in values):
            words += [t] + [((v >> 31) | 0x80000000) if v >= 1 << 31 else v for v in values]
            words += [t] + [(v & 0x7FFFFFFF) if v >= 1 << 31 else 0 for v in values]
        else:
            words += [t] + values
    return words


def data(command, period, unit, times, curves, name=None, reference=None):
    when = {"u32 0xFF0007": command, "u32 0xD5": period}
    if name is not None:
        when["string 0xD4"] = name
    reply = {"u32 0x8A3": len(times), "u32 0x8A4": len(curves), "u32 0x8A5": END, "u32 0x8A6": unit,
             "u32_array 0x8AD": records(times, curves)}
    if reference is not None:
        reply["u32 0xC94"] = reference
    return {"when": when, "reply": reply}


def steps(period, count, skip=()):
    step = SPANS[period] // 384
    return [END - step * (count - 1 - i) for i in range(count) if i not in skip]


def wave(times, base, amplitude, period_s, phase=0.0):
    return [max(0, int(base + amplitude * math.sin(2 * math.pi * (t - END) / period_s + phase))) for t in times]


replies = []
# Interface, daily: 5-minute samples with a 40-minute gap; inbound peaks
# past 2^31 bits/s, in two-slot records.
t = steps(1, 384, skip=range(200, 208))
inbound = wave(t, 1500000000, 1000000000, 86400)
replies.append(data(5, 1, 0, t, [inbound, wave(t, 800000000, 600000000, 43200, 1.0)], name="ether1"))
# Queue, weekly: two curves, the first starting before the period.
t = [END - 691200 - 3600] + steps(2, 384)
replies.append(data(2, 2, 0, t, [wave(t, 400000, 300000, 86400), wave(t, 150000, 100000, 172800)], name="q1"))
# CPU, monthly: percent.
t = steps(3, 384)
replies.append(data(8, 3, 2, t, [[min(100, v) for v in wave(t, 35, 30, 604800)]]))
# Memory, yearly: KiB against a 256 MiB total, once above it.
t = steps(4, 384, skip=range(100, 130))
used = wave(t, 150000, 60000, 86400 * 90)
used[-10] = 300000
replies.append(data(10, 4, 1, t, [used], reference=262144))
# Disk, daily: a slowly filling disk of 8 GB.
t = steps(1, 384)
replies.append(data(12, 1, 1, t, [[5000000 + 1000 * i for i in range(len(t))]], reference=8000000))
# Voltages, weekly: four rails in thousandths of a volt.
t = steps(2, 384)
replies.append(data(15, 2, 4, t, [wave(t, 3300, 40, 86400), wave(t, 5000, 60, 43200), wave(t, 12000, 150, 172800),
                                   wave(t, 1800, 20, 86400, 2.0)]))
# Temperatures, daily: three sensors in thousandths of a degree.
t = steps(1, 384)
replies.append(data(17, 1, 3, t, [wave(t, 45000, 5000, 86400), wave(t, 38000, 3000, 43200),
                                   wave(t, 52000, 8000, 86400, 1.5)]))

with open("sources.json", "w") as out:
    json.dump({"now": END, "replies": replies}, out, separators=(",", ":"))
    out.write("\n")
