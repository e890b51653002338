#!/usr/bin/env python3
"""Opens what a user of the graphs can open, once: the main page, every source
page it links to, and the four images of each. Prints the number of requests.

usage: warm.py BASE    (BASE like http://127.0.0.1:8080/graphs/)
"""
import re
import sys
import urllib.request


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    base = sys.argv[1]
    main_page = fetch(base).decode("latin-1")
    count = 1
    for link in re.findall(r"href='([^'/][^']*/)'", main_page):
        fetch(base + link)
        count += 1
        for period in ("daily", "weekly", "monthly", "yearly"):
            fetch(base + link + period + ".gif")
            count += 1
    print(count)


if __name__ == "__main__":
    main()
