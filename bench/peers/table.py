#!/usr/bin/env python3
"""Reads what bench/compare measured in DIR and prints the table: for each
target our figure, the peer's, the ratio, the target and whether it is met,
then what each side of each comparison does. Also writes DIR/results.json.
A figure that could not be measured shows as FAILED with the reason (from
DIR/failed.txt, the benchmark's own error, or the file that is missing), and
the exit status is then 1. ONLY (bench/compare's COMPARE_ONLY) leaves out
the rows of the parts that were not run.

usage: table.py DIR [ONLY]
"""
import json
import os
import re
import statistics
import sys

if len(sys.argv) not in (2, 3):
    sys.exit(__doc__)
DIR = sys.argv[1]
ONLY = set((sys.argv[2] if len(sys.argv) == 3 else "gif image store http rss login idle writes").split())


def wanted(*parts):
    return any(p in ONLY for p in parts)


# Why measurements failed, by the name bench/compare gave them.
FAILURES = {}
try:
    with open(os.path.join(DIR, "failed.txt")) as f:
        for line in f:
            name, _, reason = line.rstrip("\n").partition(": ")
            FAILURES.setdefault(name, reason)
except OSError:
    pass


# ---- Google Benchmark results ----------------------------------------------

class Bench:
    """The benchmarks of DIR/NAME-*.json, one file per round: each one's
    median real time over the rounds and its counters, or why it has none."""

    UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    COUNTERS = ("bytes", "gif_bytes", "memo_hits", "memo_misses")

    def __init__(self, name):
        self.name = name
        self.errors = {}
        times, counters = {}, {}
        for round in range(1, 1000):
            path = os.path.join(DIR, f"{name}-{round}.json")
            if not os.path.exists(path):
                break
            try:
                with open(path) as f:
                    data = json.load(f)
            except (OSError, ValueError) as e:
                self.errors["*"] = f"{os.path.basename(path)} does not read: {e}"
                continue
            for b in data.get("benchmarks", []):
                key = b.get("run_name", b["name"])
                if b.get("error_occurred"):
                    self.errors[key] = b.get("error_message", "error")
                    continue
                if b.get("run_type") == "aggregate":
                    continue
                times.setdefault(key, []).append(b["real_time"] * self.UNITS[b.get("time_unit", "ns")])
                counters[key] = {k: v for k, v in b.items() if k in self.COUNTERS}
        self.results = {key: dict(counters[key], ns=statistics.median(values)) for key, values in times.items()}

    def get(self, benchmark):
        """(entry, None), or (None, why there is none)."""
        if benchmark in self.results and benchmark not in self.errors:
            return self.results[benchmark], None
        if benchmark in self.errors:
            return None, f"{benchmark}: {self.errors[benchmark]}"
        why = FAILURES.get(self.name) or self.errors.get("*") or f"no result in {self.name}-*.json"
        return None, f"{benchmark}: {why}"


# ---- wrk results ------------------------------------------------------------

def wrkRun(path):
    text = open(path).read()
    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", text).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
    p99 = float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)] if m else None
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", text)
    return rps, p99, errors.group(0) if errors else ""


def wrkMedian(name):
    """The median of the runs, None when there were none, or a text saying
    why a run cannot be read."""
    runs = []
    for r in range(1, 100):
        path = os.path.join(DIR, f"http-{name}-{r}.txt")
        if not os.path.exists(path):
            break
        try:
            runs.append(wrkRun(path))
        except (OSError, AttributeError, ValueError):
            return f"{os.path.basename(path)} holds no wrk figures"
    if not runs:
        return None
    p99s = [r[1] for r in runs if r[1] is not None]
    return {"rps": statistics.median(r[0] for r in runs),
            "p99_ms": statistics.median(p99s) if p99s else None,
            "errors": "; ".join(r[2] for r in runs if r[2])}


# ---- rows -------------------------------------------------------------------

rows = []
NOTES = []   # (mark, what each side does)


def note(mark, text):
    if all(m != mark for m, _ in NOTES):
        NOTES.append((mark, text))


def row(what, ours, peer, ratio, target, met, unit=""):
    rows.append({"what": what, "ours": ours, "peer": peer, "ratio": ratio, "target": target, "met": met,
                 "unit": unit, "failed": False})


def failedRow(what, target, reason):
    rows.append({"what": what, "ours": f"FAILED: {reason}", "peer": None, "ratio": None, "target": target,
                 "met": False, "unit": "", "failed": True})


def pending(what, target, reason="not measured"):
    """A row whose figure is missing: a failure, with the reason."""
    failedRow(what, target, reason)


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


graphs = Bench("ours-graphs")
gd = Bench("peer-gd")
rrd = Bench("peer-rrd")
store = Bench("ours-store")

NOTE_GIF = ("ours: a new GIFContext codes the canvas into a std::string of its own through the stream, "
            "then both are freed; libgd: gdImageGifPtr codes it into its own buffer, then gdFree; giflib: "
            "EGifOpen into a std::string, the canvas's palette, EGifPutLine row by row, EGifCloseFile. "
            "The same canvas, the same palette and transparency, each whole file in a buffer of its own.")
NOTE_IMAGE = ("reply or samples to GIF bytes, 384 samples, canvas made and destroyed for each image on every side. "
              "ours: drawImage with one value of the reply changed each image (below a pixel), so the memo misses "
              "and the image is drawn and coded; libgd: the same graph drawn with libgd's own calls and "
              "gdImageGifPtr; rrdtool: rrd_graph_v from a database file to PNG bytes. The rrdtool row is not "
              "the same work: rrdtool draws anti-aliased TrueType text and curves into a true-colour canvas and "
              "codes a PNG, we draw an 8-colour palette canvas with a bitmap font and code a GIF.")
NOTE_MEMO = ("both ours, the same changed reply and the pooled canvas and coder reused, as served; "
             "memo off (budget 0) is the drawing alone, memo on adds the key, the look-up, the buffer and keeping the image.")
NOTE_HIT = ("both ours: the reply unchanged (the memo answers with the bytes drawn before) against changed (drawn).")
NOTE_HTTP = ("wrk GETs without If-None-Match at 64 connections, so every answer is a whole 200 with its body. "
             "ours: statgraph serve --replies (the example router, its clock fixed, so the image is unchanged and "
             "every answer after the first comes from the memo); nginx: the same bytes as static files, "
             "on the same cores, plain (open, fstat, sendfile, close per request) and with open_file_cache "
             "(the file kept open); the three run at once and their runs alternate.")

NOTE_BEFORE = ("the build before: COMPARE_BEFORE's statgraph serve --replies, the same fixture, cores and load, "
               "run at the same time as ours and alternated with the other three.")

if wanted("gif"):
    # GIF coder on one canvas: ours against gdImageGifPtr, both measured by
    # bench_graphs on the same canvas, each into a buffer of its own.
    what = "GIF encode of one 500x170 canvas [a]"
    oursGif, why = graphs.get("BM_GifEncodeOurs")
    gdGif, whyGd = graphs.get("BM_GifEncodeLibgd")
    note("a", NOTE_GIF)
    if oursGif and gdGif:
        ratio = gdGif["ns"] / oursGif["ns"]
        row(what, us(oursGif["ns"]), us(gdGif["ns"]) + " (gdImageGifPtr)",
            f"{ratio:.1f}x faster" + instructionRatio("ours-gif", "libgd-gif"), ">= 5x faster", ratio >= 5)
        ob, pb = oursGif.get("gif_bytes"), gdGif.get("gif_bytes")
        if ob and pb:
            diff = (ob - pb) / pb
            row("GIF size, same canvas", f"{ob:.0f} B", f"{pb:.0f} B", f"{diff * 100:+.1f} %", "within 5 %",
                abs(diff) <= 0.05)
        else:
            failedRow("GIF size, same canvas", "within 5 %", "no gif_bytes counter")
    else:
        failedRow(what, ">= 5x faster", why or whyGd)
        failedRow("GIF size, same canvas", "within 5 %", why or whyGd)
    # A second GIF coder beside ours: giflib, on the same canvas.
    what = "GIF encode of one 500x170 canvas vs giflib [a]"
    gifGif, whyGif = graphs.get("BM_GifEncodeGiflib")
    if oursGif and gifGif:
        ratio = gifGif["ns"] / oursGif["ns"]
        row(what, us(oursGif["ns"]), us(gifGif["ns"]) + " (EGifPutLine)",
            f"{ratio:.1f}x faster" + instructionRatio("ours-gif", "giflib-gif"), ">= 1x", ratio >= 1)
        ob, pb = oursGif.get("gif_bytes"), gifGif.get("gif_bytes")
        if ob and pb:
            diff = (ob - pb) / pb
            row("GIF size, same canvas, vs giflib", f"{ob:.0f} B", f"{pb:.0f} B", f"{diff * 100:+.1f} %",
                "within 5 %", abs(diff) <= 0.05)
    else:
        failedRow(what, ">= 1x", why or whyGif)

if wanted("image"):
    # The whole daily interface image, changed: reply to GIF bytes.
    oursImage, why = graphs.get("BM_DrawImageDailyNewCanvas")
    if oursImage and oursImage.get("memo_hits", 0) > 0:
        oursImage, why = None, "BM_DrawImageDailyNewCanvas: the memo answered a changed image"
    note("b", NOTE_IMAGE)
    for peerName, bench, benchmark, target, counted in (
            ("libgd draw + gdImageGifPtr", gd, "BM_GdDrawAndGif", 4, "peer-gd-image"),
            ("rrdtool rrd_graph_v", rrd, "BM_RrdGraphV", 30, "peer-rrd-image")):
        what = f"Changed daily interface image vs {peerName} [b]"
        peer, whyPeer = bench.get(benchmark)
        if oursImage and peer:
            ratio = peer["ns"] / oursImage["ns"]
            row(what, us(oursImage["ns"]), us(peer["ns"]),
                f"{ratio:.1f}x faster" + instructionRatio("ours-image", counted), f">= {target}x faster",
                ratio >= target)
        else:
            failedRow(what, f">= {target}x faster", why or whyPeer)

    # What the memo costs an image that changed, and saves one that did not.
    served, why = graphs.get("BM_DrawImageDaily")
    before, whyBefore = graphs.get("BM_DrawImageDailyNoMemo")
    what = "Changed daily image as served: memo on (a miss) vs off [c]"
    note("c", NOTE_MEMO)
    if served and before:
        ratio = served["ns"] / before["ns"]
        row(what, us(served["ns"]), us(before["ns"]) + " (memo off)", f"{ratio:.3f}x the time", "<= 1.05x",
            ratio <= 1.05)
    else:
        failedRow(what, "<= 1.05x", why or whyBefore)
    hit, whyHit = graphs.get("BM_DrawImageDailyUnchanged")
    what = "Unchanged daily image (from the memo) vs changed [d]"
    note("d", NOTE_HIT)
    if hit and served and hit.get("memo_misses", 0) <= 1:
        ratio = served["ns"] / hit["ns"]
        row(what, us(hit["ns"]), us(served["ns"]) + " (drawn)", f"{ratio:.1f}x faster", ">= 10x faster",
            ratio >= 10)
    else:
        failedRow(what, ">= 10x faster",
                  whyHit or why or "BM_DrawImageDailyUnchanged: the memo missed an unchanged image")

# HTTP beside nginx.
KINDS = (("page", "HTTP page req/s", 50, ""), ("image", "HTTP unchanged daily image req/s", 50, " [e]"))
if wanted("http"):
    note("e", NOTE_HTTP)
    measured = {}
    for cores in (1, 4):
        for kind, title, share, mark in KINDS:
            what = f"{title}, {cores} core{'s' if cores > 1 else ''}{mark}"
            target = f">= {share} % of nginx"
            if "http" in FAILURES:
                failedRow(what, target, FAILURES["http"])
                continue
            ours, nginx = wrkMedian(f"ours-{cores}-{kind}"), wrkMedian(f"nginx-{cores}-{kind}")
            if ours is None and nginx is None and cores > 1:
                continue   # too few CPUs for this many cores and the load
            why = (FAILURES.get(f"http-ours-{cores}-{kind}") or FAILURES.get(f"http-nginx-{cores}-{kind}") or
                   (ours if isinstance(ours, str) else None) or (nginx if isinstance(nginx, str) else None) or
                   (None if ours and nginx else "no wrk output"))
            if why:
                failedRow(what, target, why)
                continue
            measured[(cores, kind)] = (ours, nginx)
            ratio = ours["rps"] / nginx["rps"]
            note_ = f" ({ours['errors']})" if ours["errors"] else ""
            row(what, f"{ours['rps']:,.0f}{note_}", f"{nginx['rps']:,.0f}", f"{ratio * 100:.0f} %", target,
                ratio * 100 >= share and not ours["errors"])
            # Beside nginx with open_file_cache: an unchanged image at least
            # as fast on one core.
            cached = wrkMedian(f"nginxcache-{cores}-{kind}")
            cachedShare = 100 if kind == "image" and cores == 1 else share
            cachedWhat = f"{title} vs nginx with open_file_cache, {cores} core{'s' if cores > 1 else ''}{mark}"
            if not isinstance(cached, dict):
                failedRow(cachedWhat, f">= {cachedShare} % of nginx",
                          FAILURES.get(f"http-nginxcache-{cores}-{kind}") or cached or "no wrk output")
                continue
            ratio = ours["rps"] / cached["rps"]
            row(cachedWhat, f"{ours['rps']:,.0f}{note_}", f"{cached['rps']:,.0f}", f"{ratio * 100:.0f} %",
                f">= {cachedShare} % of nginx", ratio * 100 >= cachedShare and not ours["errors"])
            # Beside the build before (COMPARE_BEFORE), when it was served.
            before = wrkMedian(f"before-{cores}-{kind}")
            beforeWhat = f"{title} vs the build before [before], {cores} core{'s' if cores > 1 else ''}"
            if FAILURES.get(f"http-before-{cores}"):
                failedRow(beforeWhat, "no slower", FAILURES[f"http-before-{cores}"])
            elif isinstance(before, dict):
                note("before", NOTE_BEFORE)
                ratio = ours["rps"] / before["rps"]
                row(beforeWhat, f"{ours['rps']:,.0f}{note_}", f"{before['rps']:,.0f}", f"{ratio * 100:.0f} %",
                    "no slower", ratio >= 1 and not ours["errors"])
            elif before is not None:
                failedRow(beforeWhat, "no slower", before)
    for (cores, kind), (ours, nginx) in sorted(measured.items(), key=lambda item: (item[0][0], item[0][1] != "page")):
        what = f"HTTP {'unchanged daily image' if kind == 'image' else kind} p99 at 64 connections, " \
               f"{cores} core{'s' if cores > 1 else ''}"
        if ours["p99_ms"] is None or nginx["p99_ms"] is None:
            failedRow(what, "< 5 ms", "wrk printed no 99th percentile")
            continue
        row(what, f"{ours['p99_ms']:.2f} ms", f"{nginx['p99_ms']:.2f} ms", f"{ours['p99_ms'] / nginx['p99_ms']:.1f}x",
            "< 5 ms", ours["p99_ms"] < 5)
    for kind, title, _, mark in KINDS:
        if (1, kind) in measured and (4, kind) in measured:
            o1, n1 = measured[(1, kind)]
            o4, n4 = measured[(4, kind)]
            grow = o4["rps"] / o1["rps"]
            row(f"{title}, 4 cores over 1 core{mark}", f"{grow:.2f}x", f"{n4['rps'] / n1['rps']:.2f}x", "—",
                ">= 2x", grow >= 2)

# Ring store.
if wanted("store"):
    for what, benchmark, limit, target in (
            ("storenew on a full ring", "BM_StorenewFullRing", 100, "< 100 ns"),
            ("IOCircle::addAverage", "BM_IOCircleAddAverage", 100, "< 100 ns"),
            ("IOCircle::addAverage, two-slot entries mixed in", "BM_IOCircleAddAverageMixed", 100, "< 100 ns"),
            ("getData + getDataStats, daily window", "BM_IOCircleGetDataAndDataStatsDaily/0", 5000, "< 5 µs"),
            ("getData + getDataStats, daily window, two-slot entries", "BM_IOCircleGetDataAndDataStatsDaily/1",
             5000, "< 5 µs")):
        entry, why = store.get(benchmark)
        if entry:
            row(what, us(entry["ns"]), "—", "—", target, entry["ns"] < limit)
        else:
            failedRow(what, target, why)

# Resident memory of the demo service.
if wanted("rss"):
    # On 1 CPU, on 4 and on all of them (bench/compare leaves out a count
    # the machine does not have).
    targets = {"1": 12, "4": 12, "all": 14}
    counts = [c for c in targets if os.path.exists(os.path.join(DIR, f"rss-{c}.txt")) or f"rss-{c}" in FAILURES]
    for count in counts or ["1"]:
        limit = targets[count]
        for suffix, after in (("", "warm-up"), ("-load", "64-connection load")):
            rssPath = os.path.join(DIR, f"rss-{count}{suffix}.txt")
            if not os.path.exists(rssPath):
                failedRow(f"serve --demo, 64 interfaces, RSS after {after}, {count} CPUs", f"< {limit} MiB",
                          FAILURES.get(f"rss-{count}{suffix}", f"no rss-{count}{suffix}.txt"))
                continue
            text = open(rssPath).read()
            def kib(field):
                m = re.search(field + r":\s*(\d+)", text)
                return int(m.group(1)) if m else 0
            rss, hwm, anon, files = kib("VmRSS"), kib("VmHWM"), kib("RssAnon"), kib("RssFile")
            requests, cpus = kib("Requests"), kib("Cpus")
            mark = "f" if not suffix else "g"
            row(f"serve --demo, 64 interfaces, RSS after {requests} {after} requests, "
                f"{cpus} CPU{'s' if cpus != 1 else ''} [{mark}]",
                f"{rss / 1024:.1f} MiB (peak {hwm / 1024:.1f}; private {anon / 1024:.1f}, files {files / 1024:.1f})",
                "—", "—", f"< {limit} MiB", rss < limit * 1024)
            if suffix:
                note("g", "ours alone, the same process after its warm-up: wrk at 64 connections going round the "
                          "same pages and images, the memory taken 3 s after the load; what each MiB is: "
                          "build-bench/compare/rss-COUNT-load-parts.txt.")
            else:
                note("f", "ours alone: statgraph serve --demo --demo-interfaces 64 pinned to that many CPUs (a "
                          "request worker per CPU), after one fetch of every page and image of the demo router, one "
                          "at a time; what each MiB is: build-bench/compare/rss-COUNT-parts.txt.")

# Instruction counts that callgrind could not take leave the ratios out;
# they are failures all the same.
for name, reason in FAILURES.items():
    if name.startswith("instructions-"):
        failedRow(f"callgrind count of {name[len('instructions-'):]}", "counted", reason)


# ---- login and idle cost of the web host ----------------------------------------
# The same page with and without a login; only the login differs.
def pick(bench, pattern):
    """(name, entry) of the first benchmark whose name matches, or (None, None)."""
    for name in sorted(bench.results):
        if re.search(pattern, name):
            entry, _ = bench.get(name)
            return name, entry
    return None, None


if wanted("login"):
    login = Bench("ours-login")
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
        errs = f" ({loggedIn['errors']})" if loggedIn["errors"] else ""
        row("HTTP logged-in page p99 at 64 connections, 1 core", f"{loggedIn['p99_ms']:.2f} ms{errs}",
            f"{plain['p99_ms']:.2f} ms (no login)" if plain else "—",
            f"{loggedIn['rps']:,.0f} req/s" + (f" vs {plain['rps']:,.0f}" if plain else ""), "< 5 ms",
            loggedIn["p99_ms"] < 5 and not loggedIn["errors"])
    else:
        pending("HTTP logged-in page p99 at 64 connections, 1 core", "< 5 ms")
if wanted("idle"):
    idlePath = os.path.join(DIR, "idle.txt")
    if os.path.exists(idlePath):
        m = re.search(r"switches (\d+) seconds (\d+) threads (\d+)", open(idlePath).read())
        perSecond = int(m.group(1)) / int(m.group(2))
        row(f"idle serve --demo, wake-ups/s of all {m.group(3)} threads over {m.group(2)} s", f"{perSecond:.2f}", "—",
            "—", "<= 5", perSecond <= 5)
    else:
        pending("idle serve --demo, wake-ups/s over 60 s", "<= 5")


# ---- flash writes of the statistics service ---------------------------------------
# Both rows do the same collection and the same saves every 300 s for a day;
# only the way a save reaches the file differs.
def writesRows():
    what = "statistics service, bytes written per day (8 interfaces, a year; journal vs whole snapshots)"
    target = ">= 40x fewer, <= 2 MB"
    path = os.path.join(DIR, "ours-writes-1.json")
    if "ours-writes" in FAILURES or not os.path.exists(path):
        failedRow(what, target, FAILURES.get("ours-writes", "bench_statd_writes did not run"))
        return
    found = {}
    for b in json.load(open(path)).get("benchmarks", []):
        for key in ("SnapshotEvery300s", "JournalEvery300sFoldDaily"):
            if key in b["name"] and "KB_per_day" in b:
                found[key] = b["KB_per_day"]
    if len(found) != 2:
        failedRow(what, target, "a row of bench_statd_writes is missing")
        return
    ours, peer = found["JournalEvery300sFoldDaily"], found["SnapshotEvery300s"]
    ratio = peer / ours if ours else float("inf")
    row(what, f"{ours / 1000:.2f} MB", f"{peer / 1000:.1f} MB (whole snapshot every save)", f"{ratio:.0f}x fewer",
        target, ratio >= 40 and ours <= 2000)
    note("writes", "bytes written per day: /proc/self/io write_bytes of a real Statd with a compressed clock, "
         "the same collection and saves on both sides")


if wanted("writes"):
    writesRows()


# ---- print --------------------------------------------------------------------

def cell(value):
    return "—" if value is None else value


def metText(r):
    return "FAILED" if r["failed"] else "met" if r["met"] else "NOT MET"


header = ("Target", "ours", "peer", "ratio", "target", "")
lines = [(r["what"], cell(r["ours"]), cell(r["peer"]), cell(r["ratio"]), r["target"], metText(r)) for r in rows]
widths = [max(len(str(x[i])) for x in [header] + lines) for i in range(len(header))]
print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for line in lines:
    print("| " + " | ".join(str(x).ljust(w) for x, w in zip(line, widths)) + " |")

if NOTES:
    print("\nWhat each side does:")
    for mark, text in NOTES:
        print(f"[{mark}] {text}")

try:
    with open(os.path.join(DIR, "machine.json")) as f:
        machine = json.load(f)
    print(f"\n{machine['model']}; CPUs {','.join(machine['cpus'])}; load average {' '.join(machine['load'])}; "
          f"commit {machine.get('commit', '?')}")
except (OSError, ValueError, KeyError):
    pass

with open(os.path.join(DIR, "results.json"), "w") as f:
    json.dump(rows, f, indent=1)

failures = [r for r in rows if r["failed"]]
if failures:
    print(f"\n{len(failures)} row(s) FAILED: the figures above are not a complete comparison.")
    sys.exit(1)
