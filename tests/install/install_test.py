#!/usr/bin/env python3
"""cmake --install into a DESTDIR, then the installed tree with the build
folder gone: statgraph --version and --help, serve --demo (pages, an image,
the history saved at the stop), statd on a socket behind a serve, the man
page.

The build folder is hidden, not deleted, so the tests running beside this
one keep theirs: the installed programs run in a mount namespace of their
own where a tmpfs covers the source and build folders. Without one (no
root and no user namespaces) a throwaway build in the test's folder is
installed and then removed.

  install_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from running import Running, check_pages_and_image, fail, failures, files_below, run  # noqa: E402

def can_hide():
    # STATGRAPH_INSTALL_THROWAWAY=1 takes the way of a machine without
    # namespaces: a build of its own, installed, then removed.
    if os.environ.get("STATGRAPH_INSTALL_THROWAWAY") == "1":
        return None
    for prefix in (["unshare", "-m"], ["unshare", "-rm"]):
        if run(prefix + ["sh", "-c", "mount -t tmpfs tmpfs /mnt"]).returncode == 0:
            return prefix
    return None


def install(source, build, tmp):
    """DESTDIR=tmp/dest cmake --install; the installed root and the build
    folder it came from, and how to hide it (None: it was removed)."""
    hide = can_hide()
    if hide is None:
        build = os.path.join(tmp, "build")
        subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DSTATGRAPH_TESTS=OFF",
                        "-DSTATGRAPH_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j4", "--target", "statgraph"], check=True,
                       stdout=subprocess.DEVNULL)
    dest = os.path.join(tmp, "dest")
    r = run(["cmake", "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=dest))
    if r.returncode != 0:
        raise SystemExit("cmake --install failed:\n" + r.stdout + r.stderr)
    if hide is None:
        shutil.rmtree(build)
    return dest, build, hide


def check_layout(dest, source, build):
    want = ["usr/bin/statgraph", "usr/lib/statgraph/libgraphs.so", "usr/lib/statgraph/libstatgraph-host.so",
            "usr/lib/systemd/system/statgraph.service", "usr/etc/statgraph/statgraph.conf",
            "usr/share/man/man1/statgraph.1", "usr/share/doc/statgraph/README.md",
            "usr/share/doc/statgraph/examples/router.json", "usr/share/doc/statgraph/examples/statgraph.conf"]
    for f in want:
        if not os.path.isfile(os.path.join(dest, f)):
            fail("not installed: " + f)
    runpaths = {"usr/bin/statgraph": "$ORIGIN/../lib/statgraph", "usr/lib/statgraph/libgraphs.so": "$ORIGIN"}
    for f, want_path in runpaths.items():
        d = run(["readelf", "-d", os.path.join(dest, f)]).stdout
        line = [ln for ln in d.splitlines() if "RUNPATH" in ln or "RPATH" in ln]
        if not line or "[" + want_path + "]" not in line[0]:
            fail("%s: RUNPATH %s, want [%s]" % (f, line, want_path))
    # Nothing installed names the folders it was built in.
    for path in files_below(dest):
        with open(path, "rb") as fh:
            data = fh.read()
        for folder in {source, build}:
            if folder.encode() in data:
                fail("%s names %s" % (path, folder))


def run_installed(dest, tmp, hidden):
    """The checks of the installed tree (in the namespace where the build
    folder is hidden)."""
    for d in hidden:
        if os.path.exists(os.path.join(d, "CMakeCache.txt")) or os.path.exists(os.path.join(d, "CMakeLists.txt")):
            fail("the folder %s is still visible" % d)
    exe = os.path.join(dest, "usr/bin/statgraph")
    home = os.path.join(tmp, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(tmp, "state"), TZ="UTC")

    r = run([exe, "--version"], env=env)
    if r.returncode != 0 or r.stdout != "statgraph 1.0.0\n":
        fail("--version: %d %r %r" % (r.returncode, r.stdout, r.stderr))
    for cmd in ([], ["serve"], ["statd"], ["probe"], ["passwd"]):
        r = run([exe] + cmd + ["--help"], env=env)
        if r.returncode != 0 or "usage: statgraph" not in r.stdout:
            fail("%s --help: %d %r" % (cmd, r.returncode, r.stderr))
        r = run([exe] + cmd + ["--version"], env=env)
        if r.returncode != 0 or r.stdout != "statgraph 1.0.0\n":
            fail("%s --version: %d %r" % (cmd, r.returncode, r.stdout))
        r = run([exe] + cmd + ["--no-such-option"], env=env)
        if r.returncode != 2 or "--no-such-option" not in r.stderr or r.stdout:
            fail("%s --no-such-option: %d %r" % (cmd, r.returncode, r.stderr))
    r = run([exe, "probe", "--replies", os.path.join(dest, "usr/share/doc/statgraph/examples/router.json"),
             "/graphs/iface/ether1/"], env=env)
    if r.returncode != 0 or "Status:" in r.stdout.split("\r\n")[0]:
        fail("probe of the installed example: %d %s" % (r.returncode, r.stderr))

    # serve --demo: the plug-in found in lib/statgraph by default, the
    # history saved below XDG_STATE_HOME at the stop.
    demo = Running([exe, "serve", "--demo", "--listen", "127.0.0.1:0", "--no-access-log"],
                   os.path.join(tmp, "demo.log"), env)
    try:
        demo.wait_serving()
        check_pages_and_image(demo, fail)
    finally:
        status = demo.stop()
    log = demo.stderr()
    if status != 0:
        fail("serve --demo exit %d:\n%s" % (status, log))
    if "plug-in " + os.path.join(dest, "usr/lib/statgraph/libgraphs.so") not in log:
        fail("serve --demo did not load the installed plug-in:\n" + log)
    saved = files_below(os.path.join(tmp, "state/statgraph/demo"))
    if not saved or not any(os.path.getsize(f) > 0 for f in saved):
        fail("serve --demo saved nothing in XDG_STATE_HOME/statgraph/demo: %s" % saved)

    # statd on a socket, a serve in front of it.
    sock = os.path.join(tmp, "statd.sock")
    state = os.path.join(tmp, "statd-state")
    statd = Running([exe, "statd", "--socket", sock, "--state", state], os.path.join(tmp, "statd.log"), env)
    serve = None
    try:
        from running import wait_for
        wait_for("the statd socket", lambda: os.path.exists(sock))
        serve = Running([exe, "serve", "--service", "unix:" + sock, "--listen", "127.0.0.1:0", "--no-access-log"],
                        os.path.join(tmp, "serve.log"), env)
        serve.wait_serving()
        check_pages_and_image(serve, fail)
    finally:
        if serve:
            if serve.stop() != 0:
                fail("serve --service exit status:\n" + serve.stderr())
        status = statd.stop()
    if status != 0:
        fail("statd exit %d:\n%s" % (status, statd.stderr()))
    saved = files_below(state)
    if not saved or not any(os.path.getsize(f) > 0 for f in saved):
        fail("statd saved nothing in %s: %s" % (state, saved))

    # The installed man page renders without a warning.
    page = os.path.join(dest, "usr/share/man/man1/statgraph.1")
    r = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
            env=dict(env, LC_ALL="C.UTF-8", MANWIDTH="80"))
    if r.returncode != 0 or r.stderr.strip():
        fail("man -l %s: %d %s" % (page, r.returncode, r.stderr))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--installed":
        dest, tmp, hidden = sys.argv[2], sys.argv[3], sys.argv[4].split(":")
        run_installed(dest, tmp, hidden)
        return 1 if failures else 0
    source, build = (os.path.realpath(p) for p in sys.argv[1:3])
    tmp = tempfile.mkdtemp(prefix="sg-install-")
    try:
        dest, build, hide = install(source, build, tmp)
        check_layout(dest, source, build)
        if hide is None:
            print("the build folder was a throwaway one, removed", file=sys.stderr)
            run_installed(dest, tmp, [build])
        else:
            # A copy of this script, outside the folders to hide.
            for f in ("install_test.py", "running.py"):
                shutil.copy(os.path.join(HERE, f), tmp)
            hidden = [source] + ([build] if not build.startswith(source + "/") else [])
            mounts = " && ".join("mount -t tmpfs -o ro tmpfs '%s'" % d for d in hidden)
            r = subprocess.run(hide + ["sh", "-c", mounts + " && exec python3 \"$@\"", "sh",
                                       os.path.join(tmp, "install_test.py"), "--installed", dest, tmp,
                                       ":".join(hidden)], cwd=tmp)
            if r.returncode != 0:
                failures.append("the installed tree, with the build folder hidden")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("installed tree ran with the build folder gone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
