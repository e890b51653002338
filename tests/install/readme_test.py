#!/usr/bin/env python3
"""Every command the README shows in its command blocks, run.

Each command (a line of a block without a language, its comment taken off)
must be a row of COMMANDS below, which says how the test runs it: as
written, from a folder of the test's own, with the build folder for build/;
a server on 127.0.0.1 port 0 in place of the address the README shows
(never a port a running statgraph may hold), started, asked and stopped;
scripts/run as the `statgraph serve` it ends in. A README command with no
row fails, so the table follows the README. Rows that this test cannot run
say which test or job runs them.

  readme_test.py SOURCE_DIR BUILD_DIR
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from running import Running, check_pages_and_image, fail, failures, wait_for  # noqa: E402

SOURCE, BUILD = (os.path.realpath(p) for p in sys.argv[1:3])
EXE = os.path.join(BUILD, "statgraph")
PASSWORD = "readme pass"
def readme_blocks():
    text = open(os.path.join(SOURCE, "README.md")).read()
    for m in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M):
        if not m.group(1):  # JSON and YAML examples say so
            yield m.group(2)


def is_configuration(block):
    return block.startswith("[")


def readme_commands():
    for block in readme_blocks():
        if is_configuration(block):
            continue
        for line in block.splitlines():
            line = re.sub(r"\s+#.*$", "", line).strip()
            if line and not line.startswith("statgraph: "):  # an output line
                yield line


class Context:
    def __init__(self, tmp):
        self.tmp = tmp
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(tmp, "state"))

    def shell(self, command, stdin=""):
        """A command line as written, build/ and examples/ resolved."""
        command = command.replace("build/statgraph", EXE).replace("examples/", SOURCE + "/examples/")
        return subprocess.run(["sh", "-c", command], cwd=self.tmp, input=stdin, capture_output=True, text=True,
                              env=self.env)

    def serve(self, args, name):
        """statgraph serve with these arguments, on 127.0.0.1 port 0."""
        args = [a for a in args]
        if "--listen" in args:
            args[args.index("--listen") + 1] = "127.0.0.1:0"
        else:
            args += ["--listen", "127.0.0.1:0"]
        args = [a.replace("examples/", SOURCE + "/examples/") for a in args]
        server = Running([EXE, "serve"] + args, os.path.join(self.tmp, name + ".log"), self.env)
        server.wait_serving()
        return server


def words(command):
    return command.split()[1:]


def run_serve(ctx, command, login=False):
    """scripts/run ARGS or statgraph serve ARGS: it starts and answers."""
    args = words(command)
    if args and args[0] == "serve":
        args = args[1:]
    statd = None
    if "unix:/run/statgraph.sock" in args:
        sock = os.path.join(ctx.tmp, "statd.sock")
        statd = Running([EXE, "statd", "--socket", sock], os.path.join(ctx.tmp, "statd.log"), ctx.env)
        wait_for("the statd socket", lambda: os.path.exists(sock))
        args = [a.replace("unix:/run/statgraph.sock", "unix:" + sock) for a in args]
    # A Prometheus of this machine is none of the test's business: a port
    # where nothing answers shows that the web host starts and says so.
    args = [a.replace("prometheus:http://127.0.0.1:9090", "prometheus:http://127.0.0.1:1") for a in args]
    server = ctx.serve(args, "serve")
    try:
        if "--users" in args:
            status, _, _ = server.get("/graphs/")
            if status != 401:
                fail("%s: without a login %d" % (command, status))
            req = urllib.request.Request("http://127.0.0.1:%d/graphs/" % server.port, headers={
                "Authorization": "Basic " + base64.b64encode(("admin:" + PASSWORD).encode()).decode()})
            with urllib.request.urlopen(req, timeout=10) as r:
                if r.status != 200:
                    fail("%s: with the login %d" % (command, r.status))
        elif any(a.startswith("prometheus:") for a in args):
            # Nothing answers there: the fleet page says so (503).
            status, ctype, body = server.get("/fleet/")
            if status not in (200, 503) or not ctype.startswith("text/html"):
                fail("%s: /fleet/ %d %s" % (command, status, ctype))
        elif "--replies" in args:
            for path in ("/graphs/", "/graphs/iface/ether1/"):
                status, ctype, _ = server.get(path)
                if status != 200 or not ctype.startswith("text/html"):
                    fail("%s: %s %d" % (command, path, status))
        else:
            check_pages_and_image(server, lambda why: fail(command + ": " + why))
    finally:
        if server.stop() != 0:
            fail("%s: exit status\n%s" % (command, server.stderr()))
        if statd:
            statd.stop()


def run_passwd(ctx, command):
    r = ctx.shell(command, PASSWORD + "\n")
    users = os.path.join(ctx.tmp, "users")
    if r.returncode != 0 or not open(users).read().startswith("admin:$y$"):
        fail("%s: %d %s" % (command, r.returncode, r.stderr))


def run_curl(ctx, command):
    """Against a serve --demo with the users file of the passwd row."""
    server = ctx.serve(["--demo", "--users", os.path.join(ctx.tmp, "users")], "curl")
    try:
        line = command.replace("http://192.168.88.1:8080", "http://127.0.0.1:%d" % server.port)
        line = line.replace("http://127.0.0.1:8080", "http://127.0.0.1:%d" % server.port)
        line = line.replace("-u admin ", "-u 'admin:%s' " % PASSWORD)
        if "-u " not in line:
            line = line.replace("curl ", "curl -u 'admin:%s' " % PASSWORD, 1)
        line = line.replace("curl ", "curl -f ", 1)
        r = ctx.shell(line)
        out = r.stdout
        if "-o " in line:
            out = open(os.path.join(ctx.tmp, line.split("-o ")[1].split()[0])).read()
        if r.returncode != 0 or len(out) < 20:
            fail("%s: %d %s %r" % (command, r.returncode, r.stderr, out[:200]))
    finally:
        server.stop()


def run_probe(ctx, command):
    r = ctx.shell(command)
    out = r.stdout
    if "> answer" in command:
        out = open(os.path.join(ctx.tmp, "answer"), errors="replace").read()
    if r.returncode != 0 or "Content-Type:" not in out or out.startswith("Status:"):
        fail("%s: %d %s" % (command, r.returncode, r.stderr))
    if "--log-requests" in command and not os.path.getsize(os.path.join(ctx.tmp, "requests.jsonl")):
        fail(command + ": no requests logged")


def elsewhere(why):
    def note(ctx, command):
        print("%s: %s" % (command, why))
    return note


PACKAGE = elsewhere("run by the test Install.DebianPackageInstallsRunsAndPurges (dpkg -i, the conffile edited, "
                    "SIGHUP as systemctl reload sends it, dpkg -r, dpkg -P)")
BENCH = elsewhere("the benchmark comparison (minutes, with packages of its own); run by hand and in CI's bench job")
COMMANDS = {
    # In order: the passwd row makes the users file the later rows use.
    "build/statgraph passwd admin 1 >> users": run_passwd,
    "scripts/run": run_serve,
    "scripts/run --listen 127.0.0.1:9000": run_serve,
    "scripts/run --replies examples/router.json": run_serve,
    "scripts/run --service unix:/run/statgraph.sock": run_serve,
    "scripts/run --service prometheus:http://127.0.0.1:9090": run_serve,
    "build/statgraph serve --users users --listen 192.168.88.1:8080":
        lambda ctx, c: run_serve(ctx, c.replace("users users", "users " + os.path.join(ctx.tmp, "users"))),
    "curl -u admin http://192.168.88.1:8080/export/iface/ether1/weekly.csv -o ether1-weekly.csv": run_curl,
    "curl -s http://127.0.0.1:8080/export/cpu/daily.json | python3 -m json.tool": run_curl,
    "curl -s http://127.0.0.1:8080/metrics": run_curl,
    "curl -s http://127.0.0.1:8080/status.json | python3 -m json.tool": run_curl,
    "build/statgraph probe --replies examples/router.json /graphs/iface/ether1/": run_probe,
    "build/statgraph probe --replies examples/router.json --log-requests requests.jsonl /graphs/cpu/daily.gif > answer":
        run_probe,
    "scripts/test": elsewhere("the suite itself (this test is part of it)"),
    "scripts/test --all": elsewhere("the suite itself, as CI runs it"),
    "scripts/package && sudo dpkg -i statgraph_1.0.0_amd64.deb": PACKAGE,
    "sudoedit /etc/statgraph/statgraph.conf": PACKAGE,
    "sudo systemctl reload statgraph": PACKAGE,
    "sudo dpkg -r statgraph": PACKAGE,
    "sudo dpkg -P statgraph": PACKAGE,
    "bench/compare": BENCH,
    "COMPARE_CPUS=8-14 bench/compare": BENCH,
    'COMPARE_ONLY="gif image" bench/compare': BENCH,
    "COMPARE_ONLY=http COMPARE_BEFORE=build-old bench/compare": BENCH,
}


def check_configuration_examples():
    """A configuration file the README shows names only sections and keys
    that examples/statgraph.conf (every option, at its default) has."""
    example = open(os.path.join(SOURCE, "examples/statgraph.conf")).read()
    sections = set(re.findall(r"^\[(\w+)\]$", example, re.M))
    keys = set(re.findall(r"^#?([a-z][a-z-]*) =", example, re.M))
    for block in filter(is_configuration, readme_blocks()):
        for line in block.splitlines():
            m = re.match(r"^\[(\w+)\]$", line)
            if m and m.group(1) not in sections:
                fail("the README's configuration names the section [%s]" % m.group(1))
            m = re.match(r"^([a-z][a-z-]*) =", line)
            if m and m.group(1) not in keys:
                fail("the README's configuration names the key %s, which examples/statgraph.conf has not"
                     % m.group(1))


def main():
    check_configuration_examples()
    shown = list(readme_commands())
    for c in shown:
        if c not in COMMANDS:
            fail("the README shows a command no test runs: " + c)
    for c in COMMANDS:
        if c not in shown:
            fail("a row for a command the README no longer shows: " + c)
    tmp = tempfile.mkdtemp(prefix="sg-readme-")
    try:
        ctx = Context(tmp)
        for c, runner in COMMANDS.items():
            if c in shown:
                try:
                    runner(ctx, c)
                except Exception as e:  # a command that did not start: the next ones still run
                    fail("%s: %s" % (c, e))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("%d README commands run or accounted for" % len(shown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
