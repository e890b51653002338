#!/usr/bin/env python3
"""Opens what a user of the graphs can open, once: the main page, every source
page it links to, and the four images of each. Prints the number of requests.
With --lua FILE, also writes a wrk script to FILE that goes round the same
paths, one request after another.

usage: warm.py BASE [--lua FILE]   (BASE like http://127.0.0.1:8080/graphs/)
"""
import re
import sys
import urllib.parse
import urllib.request


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read()


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--lua"):
        sys.exit(__doc__)
    base = sys.argv[1]
    main_page = fetch(base).decode("latin-1")
    urls = [base]
    for link in re.findall(r"href='([^'/][^']*/)'", main_page):
        fetch(base + link)
        urls.append(base + link)
        for period in ("daily", "weekly", "monthly", "yearly"):
            fetch(base + link + period + ".gif")
            urls.append(base + link + period + ".gif")
    if len(sys.argv) == 4:
        paths = [urllib.parse.urlsplit(u).path for u in urls]
        with open(sys.argv[3], "w") as f:
            f.write("paths = {" + ", ".join(f'"{p}"' for p in paths) + "}\n"
                    "i = 0\nrequest = function()\n  i = i % #paths + 1\n"
                    "  return wrk.format(\"GET\", paths[i])\nend\n")
    print(len(urls))


if __name__ == "__main__":
    main()
