"""What the install and package tests share: start an installed statgraph,
read the address it serves, fetch from it, stop it."""
import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

SERVING = re.compile(r"statgraph: serving http://127\.0\.0\.1:(\d+)/")


class Running:
    """A statgraph process; its standard output is read for the address,
    its standard error kept in a file for the failure messages."""

    def __init__(self, argv, log, env=None, prefix=()):
        self.log = log
        self.err = open(log, "wb")
        self.proc = subprocess.Popen(list(prefix) + list(argv), stdout=subprocess.PIPE, stderr=self.err,
                                     env=env, text=True)
        self.port = None

    def wait_serving(self, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = SERVING.search(line)
            if m:
                self.port = int(m.group(1))
                return self.port
        raise AssertionError("no 'serving' line; stderr:\n" + self.stderr())

    def stderr(self):
        if not self.err.closed:
            self.err.flush()
        with open(self.log, errors="replace") as f:
            return f.read()

    def get(self, path):
        """(status, content type, body) of a GET on loopback."""
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path), timeout=10) as r:
                return r.status, r.headers.get("Content-Type", ""), r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type", ""), e.read()

    def main_pid(self):
        """statgraph's own pid: below a runuser, its child (runuser waits
        for it and passes its exit status on, as systemd's MAINPID is the
        program's, not a wrapper's)."""
        pid = self.proc.pid
        while True:
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    children = f.read().split()
            except OSError:
                return pid
            if not children:
                return pid
            pid = int(children[0])

    def signal(self, sig):
        os.kill(self.main_pid(), sig)

    def stop(self, seconds=30):
        """SIGTERM, then its exit status."""
        if self.proc.poll() is None:
            self.signal(signal.SIGTERM)
        try:
            return self.proc.wait(seconds)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.err.close()


# What a test found wrong, each said at once on standard error; the test
# exits non-zero when the list is not empty.
failures = []


def fail(why):
    failures.append(why)
    print("FAIL: " + why, file=sys.stderr)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def wait_for(what, test, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def files_below(d):
    out = []
    for root, _, names in os.walk(d):
        out += [os.path.join(root, n) for n in names]
    return sorted(out)


def check_pages_and_image(server, fail):
    """The main page, an interface page of the demo router and a daily
    image."""
    status, ctype, body = server.get("/graphs/")
    if status != 200 or not ctype.startswith("text/html") or b"<html" not in body.lower():
        fail("GET /graphs/: %d %s" % (status, ctype))
    status, ctype, body = server.get("/graphs/cpu/")
    if status != 200 or not ctype.startswith("text/html"):
        fail("GET /graphs/cpu/: %d %s" % (status, ctype))
    status, ctype, body = server.get("/graphs/cpu/daily.gif")
    if status != 200 or ctype != "image/gif" or body[:4] != b"GIF8" or len(body) < 500:
        fail("GET /graphs/cpu/daily.gif: %d %s %d bytes" % (status, ctype, len(body)))
