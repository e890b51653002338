#!/usr/bin/env python3
"""Reads what bench/compare measured in DIR and prints the table: for each
target our figure, the peer's, the ratio, the target and whether it is met.
Also writes DIR/results.json. A figure that is missing (the piece is not built
yet) shows as "pending".

usage: table.py DIR
"""
import json
import os
import re
import statistics
import sys

DIR = sys.argv[1] if len(sys.argv) == 2 else sys.exit(__doc__)


# ---- Google Benchmark results ----------------------------------------------

def benchResults(name):
    """{benchmark name: {"ns": median real time over the rounds, counters...}}
    of DIR/NAME-*.json, one file per round."""
    units = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    times, counters = {}, {}
    for round in range(1, 1000):
        path = os.path.join(DIR, f"{name}-{round}.json")
        if not os.path.exists(path):
            break
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or b.get("run_type") == "aggregate":
                continue
            key = b.get("run_name", b["name"])
            times.setdefault(key, []).append(b["real_time"] * units[b.get("time_unit", "ns")])
            counters[key] = {k: v for k, v in b.items() if k in ("bytes", "gif_bytes")}
    return {key: dict(counters[key], ns=statistics.median(values)) for key, values in times.items()}


def pick(results, *patterns):
    """The first benchmark whose name matches one of the patterns, in order."""
    for pattern in patterns:
        for name, entry in results.items():
            if re.search(pattern, name):
                return name, entry
    return None, None


# ---- wrk results ------------------------------------------------------------

def wrkRun(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", text).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
    p99 = float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)] if m else None
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", text)
    return rps, p99, errors.group(0) if errors else ""


def wrkMedian(name):
    runs = []
    for r in range(1, 100):
        path = os.path.join(DIR, f"http-{name}-{r}.txt")
        if not os.path.exists(path):
            break
        runs.append(wrkRun(path))
    if not runs:
        return None
    return {"rps": statistics.median(r[0] for r in runs),
            "p99_ms": statistics.median(r[1] for r in runs if r[1] is not None),
            "errors": "; ".join(r[2] for r in runs if r[2])}


# ---- rows -------------------------------------------------------------------

rows = []


def row(what, ours, peer, ratio, target, met, unit=""):
    rows.append({"what": what, "ours": ours, "peer": peer, "ratio": ratio, "target": target, "met": met,
                 "unit": unit})


def pending(what, target):
    row(what, None, None, None, target, None)


def us(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1000:.1f} µs" if ns >= 1000 else f"{ns:.0f} ns"


def instructionCounts():
    counts = {}
    try:
        with open(os.path.join(DIR, "instructions.txt")) as f:
            for line in f:
                name, _, value = line.partition(" ")
                counts[name] = int(value)
    except (OSError, ValueError):
        pass
    return counts


INSTRUCTIONS = instructionCounts()


def instructionRatio(ours, peer):
    """" (instructions: Nx)" from the callgrind counts, or ""."""
    o, p = INSTRUCTIONS.get(ours), INSTRUCTIONS.get(peer)
    return f" (instructions {p / o:.1f}x)" if o and p else ""


graphs = benchResults("ours-graphs")
gd = benchResults("peer-gd")
rrd = benchResults("peer-rrd")
store = benchResults("ours-store")

# GIF coder on one canvas: ours against gdImageGifPtr, both measured by
# bench_graphs on the same canvas.
_, oursGif = pick(graphs, r"^BM_GifEncodeOurs$")
_, gdGif = pick(graphs, r"^BM_GifEncodeLibgd$")
if oursGif and gdGif:
    ratio = gdGif["ns"] / oursGif["ns"]
    row("GIF encode of one 500x170 canvas", us(oursGif["ns"]), us(gdGif["ns"]) + " (gdImageGifPtr)",
        f"{ratio:.1f}x faster" + instructionRatio("ours-gif", "libgd-gif"), ">= 5x faster", ratio >= 5)
    ob, pb = oursGif.get("gif_bytes"), gdGif.get("gif_bytes")
    if ob and pb:
        diff = (ob - pb) / pb
        row("GIF size, same canvas", f"{ob:.0f} B", f"{pb:.0f} B", f"{diff * 100:+.1f} %", "within 5 %",
            abs(diff) <= 0.05)
    else:
        pending("GIF size, same canvas", "within 5 %")
else:
    pending("GIF encode of one 500x170 canvas", ">= 5x faster")
    pending("GIF size, same canvas", "within 5 %")

# The whole daily interface image: reply to GIF bytes.
_, oursImage = pick(graphs, r"^BM_DrawImageDaily$")
_, gdImage = pick(gd, r"BM_GdDrawAndGif")
_, rrdImage = pick(rrd, r"BM_RrdGraphV")
for peerName, peer, target, counted in (("libgd draw + gdImageGifPtr", gdImage, 4, "peer-gd-image"),
                                        ("rrdtool rrd_graph_v", rrdImage, 30, "peer-rrd-image")):
    what = f"Daily interface image vs {peerName}"
    if oursImage and peer:
        ratio = peer["ns"] / oursImage["ns"]
        row(what, us(oursImage["ns"]), us(peer["ns"]),
            f"{ratio:.1f}x faster" + instructionRatio("ours-image", counted), f">= {target}x faster",
            ratio >= target)
    elif peer:
        row(what, None, us(peer["ns"]), None, f">= {target}x faster", None)
    else:
        pending(what, f">= {target}x faster")

# HTTP beside nginx.
if os.path.exists(os.path.join(DIR, "http-pending.txt")):
    for cores in (1, 4):
        for kind, share in (("page", 50), ("image", 20)):
            pending(f"HTTP {kind} req/s, {cores} core{'s' if cores > 1 else ''}", f">= {share} % of nginx")
    pending("HTTP p99 at 64 connections", "< 5 ms")
    pending("HTTP throughput grows with cores", "4 cores >= 2x 1 core")
else:
    measured = {}
    # Until the image pipeline is built (bench_graphs with it), the web host
    # answers images with a placeholder: not a figure to compare.
    imagesBuilt = os.path.exists(os.path.join(DIR, "ours-graphs-1.json"))
    for cores in (1, 4):
        for kind, share in (("page", 50), ("image", 20)):
            ours, nginx = wrkMedian(f"ours-{cores}-{kind}"), wrkMedian(f"nginx-{cores}-{kind}")
            if kind == "image" and not imagesBuilt:
                pending(f"HTTP {kind} req/s, {cores} core{'s' if cores > 1 else ''}", f">= {share} % of nginx")
                continue
            if not ours or not nginx:
                continue
            measured[(cores, kind)] = (ours, nginx)
            ratio = ours["rps"] / nginx["rps"]
            note = f" ({ours['errors']})" if ours["errors"] else ""
            row(f"HTTP {kind} req/s, {cores} core{'s' if cores > 1 else ''}", f"{ours['rps']:,.0f}{note}",
                f"{nginx['rps']:,.0f}", f"{ratio * 100:.0f} %", f">= {share} % of nginx",
                ratio * 100 >= share and not ours["errors"])
    for (cores, kind), (ours, nginx) in sorted(measured.items(), key=lambda item: (item[0][0], item[0][1] != "page")):
        row(f"HTTP {kind} p99 at 64 connections, {cores} core{'s' if cores > 1 else ''}",
            f"{ours['p99_ms']:.2f} ms", f"{nginx['p99_ms']:.2f} ms", f"{ours['p99_ms'] / nginx['p99_ms']:.1f}x",
            "< 5 ms", ours["p99_ms"] < 5)
    for kind in ("page", "image"):
        if (1, kind) in measured and (4, kind) in measured:
            o1, n1 = measured[(1, kind)]
            o4, n4 = measured[(4, kind)]
            grow = o4["rps"] / o1["rps"]
            row(f"HTTP {kind} req/s, 4 cores over 1 core", f"{grow:.2f}x", f"{n4['rps'] / n1['rps']:.2f}x", "—",
                ">= 2x", grow >= 2)
    if not measured:
        pending("HTTP beside nginx", "see above")

# Ring store.
for what, patterns in (("storenew on a full ring", (r"BM_StorenewFullRing",)),
                       ("IOCircle::addAverage", (r"BM_IOCircleAddAverage$",)),
                       ("IOCircle::addAverage, two-slot entries mixed in", (r"BM_IOCircleAddAverageMixed",))):
    name, entry = pick(store, *patterns)
    if entry:
        row(what, us(entry["ns"]), "—", "—", "< 100 ns", entry["ns"] < 100)
    else:
        pending(what, "< 100 ns")
for arg, what in (("0", "getData + getDataStats, daily window"),
                  ("1", "getData + getDataStats, daily window, two-slot entries")):
    name, entry = pick(store, rf"BM_IOCircleGetDataAndDataStatsDaily/{arg}$")
    if entry:
        row(what, us(entry["ns"]), "—", "—", "< 5 µs", entry["ns"] < 5000)
    else:
        pending(what, "< 5 µs")

# Resident memory of the demo service.
rssPath = os.path.join(DIR, "rss.txt")
if os.path.exists(rssPath):
    text = open(rssPath).read()
    def kib(field):
        m = re.search(field + r":\s*(\d+)", text)
        return int(m.group(1)) if m else 0
    rss, hwm, anon, files = kib("VmRSS"), kib("VmHWM"), kib("RssAnon"), kib("RssFile")
    requests = re.search(r"Requests:\s*(\d+)", text)
    row(f"serve --demo, 64 interfaces, RSS after {requests.group(1) if requests else 'the'} warm-up requests",
        f"{rss / 1024:.1f} MiB (peak {hwm / 1024:.1f}; private {anon / 1024:.1f}, files {files / 1024:.1f})", "—",
        "—", "< 16 MiB", rss < 16 * 1024)
else:
    pending("serve --demo, 64 interfaces, RSS after warm-up", "< 16 MiB")


# ---- login and idle cost of the web host ----------------------------------------
# The same page with and without a login; only the login differs.
login = benchResults("ours-login")
_, first = pick(login, r"BM_LoggedInPageFirst$")
_, repeated = pick(login, r"BM_LoggedInPageRepeated$")
_, anonymous = pick(login, r"BM_HandlePage$")
if first:
    # The cache is what spares the repeated requests this cost.
    spared = first["ns"] / repeated["ns"] if repeated else None
    row("logged-in page, first request (password hash), in process", us(first["ns"]),
        us(anonymous["ns"]) + " (no login)" if anonymous else "—",
        f"{spared:,.0f}x the repeated one" if spared else "—", "> 10x the repeated one",
        spared > 10 if spared else None)
else:
    pending("logged-in page, first request (password hash), in process", "> 10x the repeated one")
if repeated:
    row("logged-in page, repeated request, in process", us(repeated["ns"]),
        us(anonymous["ns"]) + " (no login)" if anonymous else "—", "—", "< 1 ms", repeated["ns"] < 1e6)
else:
    pending("logged-in page, repeated request, in process", "< 1 ms")
loggedIn, plain = wrkMedian("login-1-page"), wrkMedian("ours-1-page")
if loggedIn:
    note = f" ({loggedIn['errors']})" if loggedIn["errors"] else ""
    row("HTTP logged-in page p99 at 64 connections, 1 core", f"{loggedIn['p99_ms']:.2f} ms{note}",
        f"{plain['p99_ms']:.2f} ms (no login)" if plain else "—",
        f"{loggedIn['rps']:,.0f} req/s" + (f" vs {plain['rps']:,.0f}" if plain else ""), "< 5 ms",
        loggedIn["p99_ms"] < 5 and not loggedIn["errors"])
else:
    pending("HTTP logged-in page p99 at 64 connections, 1 core", "< 5 ms")
idlePath = os.path.join(DIR, "idle.txt")
if os.path.exists(idlePath):
    m = re.search(r"switches (\d+) seconds (\d+) threads (\d+)", open(idlePath).read())
    perSecond = int(m.group(1)) / int(m.group(2))
    row(f"idle serve --demo, wake-ups/s of all {m.group(3)} threads over {m.group(2)} s", f"{perSecond:.2f}", "—",
        "—", "<= 5", perSecond <= 5)
else:
    pending("idle serve --demo, wake-ups/s over 60 s", "<= 5")


# ---- print --------------------------------------------------------------------

def cell(value):
    return "pending" if value is None else value


def metText(met):
    return "pending" if met is None else "met" if met else "NOT MET"


header = ("Target", "ours", "peer", "ratio", "target", "")
lines = [(r["what"], cell(r["ours"]), cell(r["peer"]) if r["ours"] is not None or r["peer"] else "pending",
          "—" if r["ratio"] is None else r["ratio"], r["target"], metText(r["met"])) for r in rows]
widths = [max(len(str(x[i])) for x in [header] + lines) for i in range(len(header))]
print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for line in lines:
    print("| " + " | ".join(str(x).ljust(w) for x, w in zip(line, widths)) + " |")

try:
    with open(os.path.join(DIR, "machine.json")) as f:
        machine = json.load(f)
    print(f"\n{machine['model']}; CPUs {','.join(machine['cpus'])}; load average {' '.join(machine['load'])}; "
          f"commit {machine.get('commit', '?')}")
except (OSError, ValueError, KeyError):
    pass

with open(os.path.join(DIR, "results.json"), "w") as f:
    json.dump(rows, f, indent=1)
