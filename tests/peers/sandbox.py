"""Isolation shared by every test runner: no process of ours may hold the
right to set the clock, peers live in private network namespaces, and every
child process we start is ended by its own id."""

import os
import signal
import subprocess
import sys
import time

CAP_SYS_TIME = 25
SETPRIV = ["setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time"]
NETNS_MARK = "ZENTICK_PRIVATE_NETNS"


def may_set_clock():
    """True while cap_sys_time is still in this process's bounding set."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("CapBnd:"):
                return bool(int(line.split()[1], 16) >> CAP_SYS_TIME & 1)
    return True


def drop_clock_right():
    """Re-executes this script under setpriv when cap_sys_time is still bounded.
    Without root the capability cannot be held anyway, so nothing is done."""
    if not may_set_clock():
        return
    if os.geteuid() != 0:
        return
    os.execvp(SETPRIV[0], SETPRIV + [sys.executable] + sys.argv)


X11_SOCKETS = "/tmp/.X11-unix"


def netns_command(x11=None):
    """The prefix that runs a command in a new network namespace of its own.
    With x11 (a private folder of X sockets, see private_x11_command) the
    command also gets a mount namespace in which that folder stands at
    /tmp/.X11-unix, so it reaches only our X server, whatever another one on
    the machine does with the shared folder."""
    user = [] if os.geteuid() == 0 else ["--map-root-user"]  # without root a user namespace gives the right
    if not x11:
        return ["unshare"] + user + ["--net", "--"]
    return ["unshare"] + user + ["--net"] + _bound_x11(x11)


def private_x11_command(x11):
    """The prefix that runs an X server with x11 bound over /tmp/.X11-unix in a
    mount namespace of its own: its socket lands in our folder only."""
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    return ["unshare"] + user + _bound_x11(x11)


def _bound_x11(x11):
    if not os.path.isdir(X11_SOCKETS):
        os.makedirs(X11_SOCKETS, exist_ok=True)
        os.chmod(X11_SOCKETS, 0o1777)
    return ["--mount", "--propagation", "private", "--", "sh", "-c",
            'mount --bind "$0" ' + X11_SOCKETS + ' && exec "$@"', x11]


def interfaces():
    out = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True, check=True).stdout
    return [line.split(":")[1].strip().split("@")[0] for line in out.splitlines() if ":" in line]


def bring_up_loopback():
    """Inside a fresh namespace: refuses to go on if other interfaces are
    visible (we would be on the host's network), then starts lo."""
    names = interfaces()
    if names != ["lo"]:
        raise SystemExit("refusing to run outside a private network namespace (interfaces: %s)" % names)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def enter_private_netns():
    """Re-executes this script in a network namespace of its own, unless it runs in one."""
    if os.environ.get(NETNS_MARK) == "1":
        bring_up_loopback()
        return
    env = dict(os.environ, **{NETNS_MARK: "1"})
    os.execvpe(netns_command()[0], netns_command() + [sys.executable] + sys.argv, env)


class Processes:
    """Children started by one runner. Each gets a process group of its own so
    that stopping it also ends what it started, and nothing else."""

    def __init__(self):
        self.children = []

    def start(self, cmd, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(cmd, start_new_session=True, **kwargs)
        self.children.append(proc)
        return proc

    @staticmethod
    def stop(proc, grace=3.0):
        if proc.poll() is not None:
            return proc.returncode
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                return proc.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                continue
        return proc.poll()

    def stop_all(self):
        for proc in reversed(self.children):
            self.stop(proc)
        self.children = []


def wait_until(predicate, timeout, interval=0.05):
    """Polls predicate until it holds or timeout seconds pass; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
