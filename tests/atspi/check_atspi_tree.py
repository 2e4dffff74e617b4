#!/usr/bin/env python3
"""What a screen reader hears of the program, read from the real accessibility tree.

    check_atspi_tree.py PROGRAM PEER PROSODY_SESSION

Starts an X server (Xvfb) on a free display, a session bus of its own (the accessibility bus
is started from it on demand, as on a desktop), a private Prosody with the accounts ann, bob
and cat, the program signed in as ann on the X platform with Qt's accessibility always on, and
PEER signed in as bob (Busy, "At the dentist"), who sends ann one text so that a conversation
window opens. Then it walks the program's tree through AT-SPI (pyatspi) and checks the names:
both contact lists, bob's entry (name, state and status text), cat's (name and Offline), the
conversation's transcript and typing box, and the state label as one line. Exits 0 when all
hold, 1 with what was found when not, and stops everything it started either way.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 90
MOST_NODES = 5000


def free_display():
    for number in range(100, 500):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    raise RuntimeError("no free X display number")


class Started:
    """The processes started here, stopped in reverse order."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    if proc.stdin:
                        proc.stdin.close()
                    os.killpg(proc.pid, signal.SIGTERM)
                    proc.wait(timeout=15)
                except (OSError, subprocess.TimeoutExpired):
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except OSError:
                        pass
                    proc.wait()


def start_display(started, workdir, env):
    authority = os.path.join(workdir, "Xauthority")
    open(authority, "w").close()
    for _attempt in range(5):
        number = free_display()
        display = ":%d" % number
        subprocess.run(["xauth", "-q", "-f", authority, "add", display, ".", os.urandom(16).hex()],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xvfb = started.start(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              "-auth", authority], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and xvfb.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                env.update(DISPLAY=display, XAUTHORITY=authority)
                return
            time.sleep(0.05)
    raise RuntimeError("Xvfb did not start")


def start_bus(started, workdir, env):
    bus = started.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                         "--address=unix:dir=%s" % workdir], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address


def start_server(started, prosody_session, workdir):
    server = started.start([sys.executable, prosody_session, "--accounts", "3", "--dir",
                            os.path.join(workdir, "server")], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    accounts = {}
    for line in server.stdout:
        record = json.loads(line)
        if record.get("ready"):
            return accounts
        accounts[record["jid"].split("@")[0]] = record
    raise RuntimeError("the server did not start")


def walk(node, found, depth=0):
    if node is None or depth > 40 or len(found) >= MOST_NODES:
        return
    try:
        found.append((node.getRoleName(), node.name or "", node.description or ""))
        children = [node.getChildAtIndex(i) for i in range(min(node.childCount, 2000))]
    except Exception:  # a node that went away while we read it
        return
    for child in children:
        walk(child, found, depth + 1)


def program_tree(pyatspi):
    """Every (role, name, description) of the program's windows, or [] while it has none."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        found = []
        walk(app, found)
        if any(name == "Online Contacts" for _, name, _ in found):
            return found
    return []


def checks(tree):
    """(what is checked, whether it holds) for every name the tree must have."""
    names = [(role, name) for role, name, _ in tree]

    def has(test):
        return any(test(role, name) for role, name in names)

    return [
        ("the list of online contacts is named", has(
            lambda r, n: r in ("list", "table", "tree") and n == "Online Contacts")),
        ("the list of offline contacts is named", has(
            lambda r, n: r in ("list", "table", "tree") and n == "Offline Contacts")),
        ("bob's entry says his name, Busy and his status text", has(
            lambda r, n: r in ("list item", "table cell") and n == "bob, Busy, At the dentist")),
        ("cat's entry says her name and Offline", has(
            lambda r, n: r in ("list item", "table cell") and n == "cat, Offline")),
        ("the conversation's transcript is named", has(
            lambda r, n: r != "filler" and n == "Conversation with bob")),
        ("the conversation's typing box is named", has(
            lambda r, n: r == "text" and n == "Text to bob")),
        ("the state label reads as one line", has(
            lambda r, n: r == "label" and n == "You are signed in as: ann (Online)")),
    ]


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, peer, prosody_session = sys.argv[1:]
    workdir = tempfile.mkdtemp(prefix="vantry-atspi-")
    started = Started()
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                        "QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS")}
    env.update(XDG_CONFIG_HOME=os.path.join(workdir, "config"),
               XDG_DATA_HOME=os.path.join(workdir, "data"),
               XDG_CACHE_HOME=os.path.join(workdir, "cache"),
               XDG_RUNTIME_DIR=workdir, HOME=workdir)
    try:
        start_display(started, workdir, env)
        start_bus(started, workdir, env)
        accounts = start_server(started, prosody_session, workdir)
        ann, bob = accounts["ann"], accounts["bob"]
        program_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                           VANTRY_JID=ann["jid"], VANTRY_PASSWORD=ann["password"],
                           VANTRY_HOST=ann["host"], VANTRY_PORT=str(ann["port"]),
                           VANTRY_TLS=ann["tls"], VANTRY_AUTO_SIGNIN="1")
        started.start([program], env=program_env, stdout=subprocess.DEVNULL)
        peer_env = dict(env, VANTRY_PEER_JID=bob["jid"], VANTRY_PEER_PASSWORD=bob["password"],
                        VANTRY_PEER_HOST=bob["host"], VANTRY_PEER_PORT=str(bob["port"]),
                        VANTRY_PEER_TO=ann["jid"])
        started.start([peer], env=peer_env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)

        # The reader's side talks to the same session bus.
        os.environ.update({k: env[k] for k in ("DISPLAY", "XAUTHORITY",
                                                "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        import pyatspi  # noqa: E402 (after the bus is known)

        deadline = time.monotonic() + DEADLINE_S
        results = []
        tree = []
        while time.monotonic() < deadline:
            tree = program_tree(pyatspi)
            results = checks(tree)
            if tree and all(ok for _, ok in results):
                break
            time.sleep(1)
        for what, ok in results:
            print("%s: %s" % ("PASS" if ok else "FAIL", what))
        if results and all(ok for _, ok in results):
            return 0
        print("What the tree held (%d nodes):" % len(tree))
        for role, name, description in tree:
            if name or description:
                print("  %s %r %r" % (role, name, description))
        return 1
    finally:
        started.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
