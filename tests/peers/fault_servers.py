"""Peers for the interoperability and fault scenarios: chronyd without any
reference (so unsynchronised), GNU inetutils' inetd run from its unpacked
package, and small misbehaving RFC-868 and SNTP servers. Every server here is
bounded in clients, bytes and lifetime, and stops by itself.

  fault_servers.py fetch-inetd   unpack inetutils-inetd under build/peers/ (needs the package registry)
"""

import glob
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from peers import Chronyd, Request, Rfc868Server, SntpServer, first_line, listening, ntp_seconds  # noqa: E402
from sandbox import SETPRIV, Processes, may_set_clock, wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
INETD_DIR = os.path.join(ROOT, "build", "peers", "inetutils-inetd")
INETD_BINARY = os.path.join(INETD_DIR, "usr", "sbin", "inetutils-inetd")
INETD_PACKAGE = "inetutils-inetd"


# --- versions -----------------------------------------------------------------

def package_version(name):
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else "not installed"


def rdate_version():
    """rdate has no version switch; its package says which one this is."""
    return "rdate %s (Debian package)" % package_version("rdate")


# --- chronyd without a reference ------------------------------------------------------

def UnsyncedChronyd(workdir, port=123, processes=None):
    """chronyd -x as an SNTP server on 127.0.0.1 with no source and no "local"
    line: it answers every request, but as a server that has never been
    synchronised (leap indicator 3, stratum 0)."""
    return Chronyd(workdir, port=port, processes=processes, local_stratum=None)


# --- inetutils' inetd, unpacked, never installed ----------------------------------------

def fetch_inetd():
    """Unpacks the inetutils-inetd package under build/peers/ without
    installing it (it conflicts with xinetd's package). Needs the package
    registry, so it runs from scripts/install-deps, outside any namespace."""
    if os.access(INETD_BINARY, os.X_OK):
        print("inetutils-inetd: %s is there" % os.path.relpath(INETD_BINARY, ROOT))
        return 0
    download = tempfile.mkdtemp(prefix="inetd-")
    guard = SETPRIV + ["--"] if os.geteuid() == 0 and may_set_clock() else []
    try:
        # apt's own sandbox user cannot write into a private temporary folder.
        os.chmod(download, 0o755)
        for attempt in range(2):
            proc = subprocess.run(guard + ["apt-get", "-q", "download", INETD_PACKAGE], cwd=download,
                                  capture_output=True, text=True)
            debs = glob.glob(os.path.join(download, "*.deb"))
            if (proc.returncode == 0 and debs) or attempt:
                break
            # Package lists may not be there yet on a fresh machine.
            subprocess.run(guard + ["apt-get", "-q", "update"], capture_output=True)
        if proc.returncode != 0 or not debs:
            print("inetutils-inetd: apt-get download %s failed (offline, or no package lists yet?): %s"
                  % (INETD_PACKAGE, (proc.stdout + proc.stderr).strip()[-400:]))
            return 1
        shutil.rmtree(INETD_DIR, ignore_errors=True)
        os.makedirs(INETD_DIR)
        subprocess.run(["dpkg-deb", "-x", debs[0], INETD_DIR], check=True)
    finally:
        shutil.rmtree(download, ignore_errors=True)
    print("inetutils-inetd: unpacked into %s" % os.path.relpath(INETD_DIR, ROOT))
    return 0 if os.access(INETD_BINARY, os.X_OK) else 1


class InetutilsInetdTime:
    """GNU inetutils' inetd serving only its internal RFC-868 "time" service
    on 127.0.0.1:37, from the binary that fetch_inetd unpacked."""

    MISSING = ("inetutils-inetd is not unpacked at %s: run scripts/install-deps (or "
               "python3 tests/peers/fault_servers.py fetch-inetd) with the package registry in reach"
               % os.path.relpath(INETD_BINARY, ROOT))

    def __init__(self, workdir, processes=None):
        self.workdir = workdir
        self.processes = processes or Processes()
        self.proc = None
        os.makedirs(workdir, exist_ok=True)
        self.conf = os.path.join(workdir, "inetd.conf")
        self.output = os.path.join(workdir, "inetd.out")

    @staticmethod
    def available():
        return os.access(INETD_BINARY, os.X_OK)

    @staticmethod
    def version():
        if not InetutilsInetdTime.available():
            return "unavailable"
        return first_line([INETD_BINARY, "--version"])

    def start(self, timeout=10):
        if not self.available():
            raise RuntimeError(self.MISSING)
        with open(self.conf, "w") as conf:
            conf.write("127.0.0.1:time stream tcp nowait root internal\n")
        with open(self.output, "w") as out:
            # -d: in the foreground, so that it stays our child and ends by its id.
            self.proc = self.processes.start(
                [INETD_BINARY, "-d", "--pidfile=" + os.path.join(self.workdir, "inetd.pid"), self.conf],
                stdout=out, stderr=subprocess.STDOUT)
        if not wait_until(lambda: listening("tcp", 37) or self.proc.poll() is not None, timeout):
            raise RuntimeError("inetutils-inetd did not listen on tcp/37")
        if self.proc.poll() is not None:
            raise RuntimeError("inetutils-inetd ended: " + open(self.output).read())
        return self

    def stop(self):
        if self.proc:
            Processes.stop(self.proc)


# --- misbehaving servers -----------------------------------------------------------------

class FaultTimeServer(Rfc868Server):
    """RFC-868 over TCP on 127.0.0.1:37 that misbehaves. Modes (mode may be
    changed while it runs, so a scenario can let the program recover):
    "now"      a proper reply,
    "silent"   accept and send nothing; the connection is held until stop(),
    "one_byte" send one byte of the time and close,
    "flood"    the current time and then filler, flood_bytes in all, then close.
    Bounded: at most max_clients connections and lifetime seconds."""

    def __init__(self, mode, flood_bytes=8 << 20, max_clients=16, lifetime=180):
        super().__init__("now", port=37)
        self.mode = mode
        self.flood_bytes, self.max_clients, self.lifetime = flood_bytes, max_clients, lifetime
        self.sent = []  # bytes sent to each client

    def serve(self):
        self.sock.settimeout(0.2)
        deadline = time.monotonic() + self.lifetime
        while not self.stopping.is_set() and time.monotonic() < deadline and self.count() < self.max_clients:
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            self.record(Request(peer))
            mode = self.mode
            if mode == "silent":
                self.held.append(conn)
                continue
            conn.settimeout(10)  # a client that neither reads nor goes cannot hold us
            sent = 0
            try:
                if mode == "one_byte":
                    sent += conn.send(self.reply()[:1])
                elif mode == "flood":
                    chunk = self.reply() + bytes(range(256)) * 256
                    while sent < self.flood_bytes:
                        piece = chunk[:min(len(chunk), self.flood_bytes - sent)]
                        conn.sendall(piece)
                        sent += len(piece)
                else:
                    conn.sendall(self.reply())
                    sent = 4
            except OSError:
                pass
            self.sent.append(sent)
            conn.close()
        for conn in self.held:
            conn.close()


class FaultSntpServer(SntpServer):
    """SNTP over UDP on 127.0.0.1:123 that misbehaves. Modes (changeable while it runs):
    "now"        a proper reply,
    "garbage"    48 bytes of noise (from a fixed seed),
    "short"      the first 20 bytes of a proper reply,
    "kiss"       a kiss-o'-death: a proper reply but stratum 0 and reference "RATE",
    "wrong_port" a proper reply, sent from another port than 123,
    "silent"     no reply.
    Bounded: at most max_requests requests and lifetime seconds."""

    def __init__(self, mode, max_requests=32, lifetime=180, seed=868):
        super().__init__("now", port=123)
        self.mode = mode
        self.max_requests, self.lifetime = max_requests, lifetime
        self.noise = random.Random(seed)
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))

    def fault_reply(self, mode, request, received):
        proper = SntpServer.reply(self, request, received)
        if mode == "garbage":
            return bytes(self.noise.randrange(256) for _ in range(48))
        if mode == "short":
            return proper[:20]
        if mode == "kiss":
            return proper[:1] + b"\0" + proper[2:12] + b"RATE" + proper[16:]
        return proper

    def serve(self):
        self.sock.settimeout(0.2)
        deadline = time.monotonic() + self.lifetime
        while not self.stopping.is_set() and time.monotonic() < deadline and self.count() < self.max_requests:
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                break
            received = time.time()
            self.record(Request(peer, data))
            mode = self.mode
            if mode == "silent":
                continue
            out = self.other if mode == "wrong_port" else self.sock
            try:
                out.sendto(self.fault_reply(mode, data, received), peer)
            except OSError:
                pass

    def stop(self):
        super().stop()
        self.other.close()


class PortHolder:
    """Another program's listener on 0.0.0.0:port. Each client it takes is
    reset at once; at most max_clients, for at most lifetime seconds."""

    def __init__(self, port=37, max_clients=16, lifetime=180):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("0.0.0.0", port))
        self.sock.listen(8)
        self.max_clients, self.lifetime = max_clients, lifetime
        self.clients = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        self.sock.settimeout(0.2)
        deadline = time.monotonic() + self.lifetime
        while not self.stopping.is_set() and time.monotonic() < deadline and self.clients < self.max_clients:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.clients += 1
            # A reset, not a close: a close would leave the port in TIME_WAIT
            # on this side, and Linux keeps a later bind off a port whose
            # TIME_WAIT socket did not allow address reuse, for a minute.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()

    def __enter__(self):
        self.thread.start()
        return self

    def release(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        self.sock.close()

    def __exit__(self, *exc):
        self.release()


def rfc868_client(address="127.0.0.1", port=37, timeout=5):
    """A plain RFC-868 client: connects, reads until the server closes (at
    most 64 bytes), returns (bytes, seconds since 1900 or None). A reset
    ends the reading like a close."""
    data = b""
    try:
        with socket.create_connection((address, port), timeout=timeout) as conn:
            while len(data) <= 64:
                piece = conn.recv(64)
                if not piece:
                    break
                data += piece
    except ConnectionResetError:
        pass
    return data, (struct.unpack(">I", data[:4])[0] if len(data) >= 4 else None)


def seconds_off(server_seconds):
    """How far a server's RFC-868 count lies from this machine's clock, in seconds."""
    return ((server_seconds - ntp_seconds() + 2**31) % 2**32) - 2**31


if __name__ == "__main__":
    if sys.argv[1:] == ["fetch-inetd"]:
        sys.exit(fetch_inetd())
    print(__doc__)
    sys.exit(2)
