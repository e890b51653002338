#!/usr/bin/env python3
"""scripts/package's .deb on this machine: dpkg -i, the service started as
its unit starts it (its user through runuser, STATE_DIRECTORY and
CONFIGURATION_DIRECTORY as systemd sets them, the ExecStart line of the
installed unit with the installed conffile), answering, saving, reloaded
with SIGHUP; then dpkg -r keeps the history and dpkg -P drops it.

systemd is not PID 1 here, so the test reads the unit and does what systemd
would; the unit itself is checked with systemd-analyze verify. It listens on
a port the system picks (--listen 127.0.0.1:0 after the unit's options: the
command line wins over the file), never one a running statgraph may hold.
Root only (it installs a package); exits 77 (skipped) otherwise, or when
a statgraph is installed here already, which it will not replace.

  package_test.py SOURCE_DIR
"""
import os
import pwd
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from running import Running, check_pages_and_image, fail, failures, files_below, run, wait_for  # noqa: E402

SKIP = 77
UNIT = "/lib/systemd/system/statgraph.service"
CONF = "/etc/statgraph/statgraph.conf"
STATE = "/var/lib/statgraph"


def dpkg(*args):
    """dpkg, waiting for the lock another apt or dpkg may hold."""
    deadline = time.time() + 600
    while True:
        r = run(["dpkg"] + list(args))
        if r.returncode == 0 or "lock" not in r.stderr or time.time() > deadline:
            return r
        time.sleep(2)


def installed():
    r = run(["dpkg-query", "-W", "-f=${db:Status-Status}", "statgraph"])
    return r.returncode == 0 and r.stdout not in ("", "not-installed", "config-files")


def unit_command(key):
    for line in open(UNIT):
        if line.startswith(key + "="):
            return shlex.split(line[len(key) + 1:])
    raise AssertionError("no %s in %s" % (key, UNIT))


def exec_start():
    return unit_command("ExecStart")


def environment_of_unit():
    """What systemd sets for the unit's process (StateDirectory=statgraph,
    ConfigurationDirectory=statgraph, User=statgraph)."""
    user = pwd.getpwnam("statgraph")
    return {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
            "HOME": user.pw_dir, "USER": "statgraph", "LOGNAME": "statgraph", "SHELL": user.pw_shell,
            "STATE_DIRECTORY": STATE, "CONFIGURATION_DIRECTORY": "/etc/statgraph"}


def service_run(tmp):
    """The service's run as the unit would start it; its option of the
    configuration (False: serve has no --config yet)."""
    argv = exec_start()
    has_config = "--config" in run([argv[0], "serve", "--help"]).stdout
    if not has_config:
        print("SKIPPED PART: serve has no --config yet: the service starts without the conffile "
              "(--state from STATE_DIRECTORY), and the SIGHUP reload is not tried", file=sys.stderr)
        i = argv.index("--config")
        del argv[i:i + 2]
        argv += ["--state", STATE]
    else:
        # A save within the test's time (the default is every 5 minutes),
        # set in the conffile as an admin would.
        with open(CONF) as f:
            text = f.read()
        text = re.sub(r"^\[service\]$", "[service]\nsave-seconds = 10", text, count=1, flags=re.M)
        with open(CONF, "w") as f:
            f.write(text)
    argv += ["--listen", "127.0.0.1:0"]
    env = environment_of_unit()
    prefix = ["runuser", "-u", "statgraph", "--", "env", "-i"] + ["%s=%s" % kv for kv in env.items()]
    if has_config:
        # ExecStartPre: the check of the configuration, as the unit runs it.
        r = run(prefix + unit_command("ExecStartPre"))
        if r.returncode != 0:
            fail("ExecStartPre: %d %s" % (r.returncode, r.stderr))
    server = Running(argv, os.path.join(tmp, "service.log"), prefix=prefix)
    try:
        server.wait_serving()
        check_pages_and_image(server, fail)
        if has_config:
            # A save while it runs: the journal grows within save-seconds.
            journal = os.path.join(STATE, "statd.journal")
            size = os.path.getsize(journal) if os.path.exists(journal) else 0
            try:
                wait_for("a save into " + STATE,
                         lambda: os.path.exists(journal) and os.path.getsize(journal) > size, seconds=30)
            except AssertionError as e:
                fail(str(e))
            server.signal(signal.SIGHUP)
            time.sleep(1)
            if server.proc.poll() is not None:
                fail("SIGHUP stopped the service (status %s):\n%s" % (server.proc.returncode, server.stderr()))
            else:
                status, _, _ = server.get("/graphs/")
                if status != 200:
                    fail("after SIGHUP GET /graphs/: %d" % status)
                if "reload" not in server.stderr().lower():
                    fail("no log line of the reload:\n" + server.stderr())
    finally:
        status = server.stop()
    if status != 0:
        fail("the service's exit status %s:\n%s" % (status, server.stderr()))
    saved = files_below(STATE)
    if not any(f.endswith("statd.snapshot") and os.path.getsize(f) > 0 for f in saved):
        fail("no snapshot in %s after the stop: %s\n%s" % (STATE, saved, server.stderr()))
    for f in saved:
        if pwd.getpwuid(os.stat(f).st_uid).pw_name != "statgraph":
            fail("%s is not the statgraph user's" % f)
    return has_config


def main():
    source = os.path.realpath(sys.argv[1])
    if os.geteuid() != 0:
        print("skipped: installing a package needs root", file=sys.stderr)
        return SKIP
    if installed() or os.path.exists(STATE):
        print("skipped: a statgraph package (or its history in %s) is on this machine already; "
              "the test does not replace it" % STATE, file=sys.stderr)
        return SKIP
    tmp = tempfile.mkdtemp(prefix="sg-package-")
    os.chmod(tmp, 0o755)
    try:
        r = run([os.path.join(source, "scripts/package"), tmp])
        if r.returncode != 0:
            raise SystemExit("scripts/package failed:\n" + r.stdout + r.stderr)
        deb = r.stdout.strip().splitlines()[-1]
        if os.path.basename(deb) != "statgraph_1.0.0_%s.deb" % run(["dpkg", "--print-architecture"]).stdout.strip():
            fail("package name " + deb)
        r = dpkg("-i", deb)
        if r.returncode != 0:
            raise SystemExit("dpkg -i failed:\n" + r.stdout + r.stderr)
        try:
            size = run(["dpkg-query", "-W", "-f=${Installed-Size}", "statgraph"]).stdout
            print("installed size: %s KiB" % size)
            if run(["getent", "passwd", "statgraph"]).returncode != 0:
                fail("no statgraph user after dpkg -i")
            if pwd.getpwuid(os.stat(STATE).st_uid).pw_name != "statgraph":
                fail(STATE + " is not the statgraph user's")
            if CONF not in run(["dpkg-query", "-W", "-f=${Conffiles}", "statgraph"]).stdout:
                fail(CONF + " is not a conffile")
            r = run(["systemd-analyze", "verify", UNIT])
            if r.returncode != 0 or r.stdout.strip() or r.stderr.strip():
                fail("systemd-analyze verify: %d %s %s" % (r.returncode, r.stdout, r.stderr))
            service_run(tmp)

            r = dpkg("-r", "statgraph")
            if r.returncode != 0:
                fail("dpkg -r: " + r.stderr)
            if os.path.exists("/usr/bin/statgraph"):
                fail("dpkg -r left /usr/bin/statgraph")
            if not any(f.endswith("statd.snapshot") for f in files_below(STATE)):
                fail("dpkg -r dropped the history in " + STATE)
            if not os.path.exists(CONF):
                fail("dpkg -r dropped the conffile")
        finally:
            r = dpkg("-P", "statgraph")
        if r.returncode != 0:
            fail("dpkg -P: " + r.stderr)
        if os.path.exists(STATE):
            fail("dpkg -P left " + STATE)
        if os.path.exists("/etc/statgraph"):
            fail("dpkg -P left /etc/statgraph")
    finally:
        subprocess.run(["rm", "-rf", tmp])
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("package installed, run as its unit would, removed and purged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
