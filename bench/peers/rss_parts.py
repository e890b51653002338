#!/usr/bin/env python3
"""Says what each part of a process's resident memory is, from its
/proc/PID/smaps: the main malloc heap, the arenas malloc made for other
threads, the threads' stacks (with their thread-local blocks), other
anonymous mappings, and the mapped files by library. Figures in KiB.

usage: rss_parts.py SMAPS
"""
import re
import sys

ARENA_ALIGN = 64 << 20   # malloc's heaps for threads other than the first
RUNTIME = ("libc.so", "libstdc++.so", "libm.so", "libgcc_s.so", "ld-linux")
OURS = ("statgraph", "libgraphs.so", "libstatgraph-host.so")


def mappings(path):
    maps = []
    for line in open(path):
        m = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
        if m:
            maps.append({"start": int(m.group(1), 16), "end": int(m.group(2), 16), "perm": m.group(3),
                         "name": m.group(4), "Rss": 0})
            continue
        key, _, value = line.partition(":")
        if value.strip().endswith("kB") and maps:
            maps[-1][key] = int(value.split()[0])
    return maps


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    maps = mappings(sys.argv[1])
    parts, files = {}, {}

    def add(part, kib):
        parts[part] = parts.get(part, 0) + kib

    for i, m in enumerate(maps):
        name, rss = m["name"], m["Rss"]
        previous = maps[i - 1] if i else None
        if name == "[heap]":
            add("main malloc heap", rss)
        elif name == "[stack]":
            add("main thread's stack", rss)
        elif name.startswith("["):
            add("kernel pages (" + name + ")", rss)
        elif name:
            lib = name.rsplit("/", 1)[-1]
            files[lib] = files.get(lib, 0) + rss
        elif m["start"] % ARENA_ALIGN == 0 and "rw" in m["perm"]:
            add("malloc arenas of other threads", rss)
        elif (previous and not previous["name"] and previous["perm"].startswith("---")
              and previous["end"] == m["start"] and previous["end"] - previous["start"] == 4096):
            add("thread stacks and thread-local blocks", rss)
        else:
            add("other anonymous mappings", rss)

    def group(lib):
        if lib.startswith(OURS):
            return "files: statgraph's own binaries"
        if lib.startswith(RUNTIME):
            return "files: C and C++ runtime"
        if lib.startswith("libgd.so"):
            return "files: libgd"
        return "files: other libraries"

    for lib, rss in files.items():
        add(group(lib), rss)
    total = sum(parts.values())
    for part, rss in sorted(parts.items(), key=lambda p: -p[1]):
        if rss:
            print(f"{rss:7d} KiB  {part}")
    print(f"{total:7d} KiB  total")
    print("\nlibraries beyond the runtime, largest first:")
    for lib, rss in sorted(files.items(), key=lambda f: -f[1]):
        if rss and not lib.startswith(RUNTIME):
            print(f"{rss:7d} KiB  {lib}")


if __name__ == "__main__":
    main()
