"""Time servers for tests, run inside a private network namespace: the real
third-party ones (chronyd as an SNTP server, xinetd's internal RFC-868 time
service) and small scripted ones that serve chosen times, send zero, stay
silent, and record every request that reaches them."""

import os
import socket
import struct
import subprocess
import threading
import time

from sandbox import Processes, wait_until

NTP_UNIX_DELTA = 2208988800  # seconds from 1900-01-01 to 1970-01-01


def _proc_address(address):
    """An address as /proc/net/{tcp,udp}[6] writes it: 32-bit words in host order."""
    if ":" in address:
        raw = socket.inet_pton(socket.AF_INET6, address)
        return "".join("%08X" % struct.unpack("<I", raw[i:i + 4])[0] for i in range(0, 16, 4))
    return "%08X" % struct.unpack("<I", socket.inet_aton(address))[0]


def listening(proto, port, address="127.0.0.1"):
    """True when this namespace has a socket bound to address:port
    (for TCP: in the listening state). Zentick serves each family on a
    socket of its own: [::] is IPv6 alone, 0.0.0.0 IPv4."""
    tables = [(proto + "6" if ":" in address else proto, _proc_address(address))]
    return any(_bound(table, "%s:%04X" % (where, port), proto) for table, where in tables)


def _bound(table_name, want, proto):
    try:
        with open("/proc/net/" + table_name) as table:
            next(table)
            for line in table:
                fields = line.split()
                if fields[1] == want and (proto != "tcp" or fields[3] == "0A"):
                    return True
    except OSError:
        pass
    return False


def first_line(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "unavailable (%s)" % error
    text = (out.stdout + out.stderr).strip().splitlines()
    return text[0] if text else "unknown"


class Chronyd:
    """chronyd as an SNTP server on 127.0.0.1. It never touches the clock:
    -x keeps it off the clock, and our runners hold no cap_sys_time anyway."""

    def __init__(self, workdir, port=123, processes=None, local_stratum=8, address="127.0.0.1", extra=""):
        """local_stratum None: no "local" line, so chronyd answers as a server
        that has never been synchronised (leap indicator 3, stratum 0)."""
        self.workdir = workdir
        self.port = port
        self.address = address
        self.local_stratum = local_stratum
        self.extra = extra  # more configuration lines (NTS, say)
        self.processes = processes or Processes()
        self.proc = None
        os.makedirs(workdir, exist_ok=True)
        self.conf = os.path.join(workdir, "chrony.conf")
        self.output = os.path.join(workdir, "chronyd.out")

    @staticmethod
    def version():
        return first_line(["chronyd", "-v"])

    def start(self, timeout=10):
        with open(self.conf, "w") as conf:
            conf.write(
                "port %d\n"
                "bindaddress %s\n"
                "allow 127.0.0.0/8\n"
                "allow ::1\n"
                "%s"
                "cmdport 0\n"
                "bindcmdaddress /\n"
                "driftfile %s/drift\n"
                "pidfile %s/chronyd.pid\n"
                % (self.port, self.address,
                   "" if self.local_stratum is None else "local stratum %d\n" % self.local_stratum,
                   self.workdir, self.workdir) + self.extra
            )
        out = open(self.output, "w")
        self.proc = self.processes.start(
            ["chronyd", "-x", "-d", "-u", "root"] + (["-6"] if ":" in self.address else []) + ["-f", self.conf],
            stdout=out, stderr=subprocess.STDOUT
        )
        out.close()
        if not wait_until(lambda: listening("udp", self.port, self.address) or self.proc.poll() is not None, timeout):
            raise RuntimeError("chronyd did not bind udp/%d" % self.port)
        if self.proc.poll() is not None:
            raise RuntimeError("chronyd ended: " + open(self.output).read())
        return self

    def stop(self):
        if self.proc:
            Processes.stop(self.proc)


def test_certificate(folder, name):
    """A certificate for the DNS name, signed by a test CA made once per folder
    (ca.pem, ca.key): (key path, certificate path, CA path)."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=60, cwd=folder)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    if not os.path.exists(os.path.join(folder, "ca.pem")):
        openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zentick test CA")
    with open(os.path.join(folder, name + ".cnf"), "w") as ext:
        ext.write("subjectAltName=DNS:%s\n" % name)
    openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", name + ".pem", "-days", "2", "-extfile", name + ".cnf")
    return tuple(os.path.join(folder, f) for f in (name + ".key", name + ".pem", "ca.pem"))


def nts_config(key, cert, ke_port=4460):
    """chronyd's lines for serving NTS-KE with that key and certificate."""
    return "ntsport %d\nntsserverkey %s\nntsservercert %s\n" % (ke_port, key, cert)


class XinetdTime:
    """xinetd serving only its internal RFC-868 "time" service on 127.0.0.1:37."""

    def __init__(self, workdir, port=37, processes=None):
        self.workdir = workdir
        self.port = port
        self.processes = processes or Processes()
        self.proc = None
        os.makedirs(workdir, exist_ok=True)
        self.conf = os.path.join(workdir, "xinetd.conf")
        self.output = os.path.join(workdir, "xinetd.out")

    @staticmethod
    def version():
        return first_line(["xinetd", "-version"])

    def start(self, timeout=10):
        with open(self.conf, "w") as conf:
            conf.write(
                "defaults\n{\n    log_type = FILE %s/xinetd.log\n}\n"
                "service time\n{\n"
                "    type        = INTERNAL\n"
                "    id          = time-stream\n"
                "    socket_type = stream\n"
                "    protocol    = tcp\n"
                "    user        = root\n"
                "    wait        = no\n"
                "    bind        = 127.0.0.1\n"
                "    port        = %d\n}\n" % (self.workdir, self.port)
            )
        out = open(self.output, "w")
        self.proc = self.processes.start(
            ["xinetd", "-dontfork", "-f", self.conf, "-pidfile", os.path.join(self.workdir, "xinetd.pid")],
            stdout=out,
            stderr=subprocess.STDOUT,
        )
        out.close()
        if not wait_until(lambda: listening("tcp", self.port) or self.proc.poll() is not None, timeout):
            raise RuntimeError("xinetd did not listen on tcp/%d" % self.port)
        if self.proc.poll() is not None:
            raise RuntimeError("xinetd ended: " + open(self.output).read())
        return self

    def stop(self):
        if self.proc:
            Processes.stop(self.proc)


def ntp_seconds(unix_time=None):
    """Whole seconds since 1900, as both protocols count them."""
    return (int(unix_time if unix_time is not None else time.time()) + NTP_UNIX_DELTA) & 0xFFFFFFFF


def ntp_timestamp(unix_time):
    seconds = unix_time + NTP_UNIX_DELTA
    whole = int(seconds)
    return struct.pack(">II", whole & 0xFFFFFFFF, int((seconds - whole) * 2**32) & 0xFFFFFFFF)


class Request:
    def __init__(self, peer, data=b""):
        self.when = time.time()
        self.peer = peer
        self.data = data


class ScriptedServer:
    """Base of the scripted servers: one thread, a record of requests, stop()."""

    def __init__(self, port, mode):
        self.port = port
        self.mode = mode
        self.requests = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = None
        self.sock = None

    def record(self, request):
        with self.lock:
            self.requests.append(request)

    def count(self):
        with self.lock:
            return len(self.requests)

    def wait_for_requests(self, n=1, timeout=10):
        return wait_until(lambda: self.count() >= n, timeout)

    def start(self):
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        if self.sock:
            try:
                self.sock.close()
            except OSError:
                pass
        if self.thread:
            self.thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Rfc868Server(ScriptedServer):
    """RFC-868 over TCP. Modes:
    "now"    the current time (plus offset seconds),
    "value"  a fixed 32-bit value,
    "zero"   four zero bytes, which a client must not accept,
    "split"  the current time one byte at a time, 50 ms apart,
    "close"  accept and close at once, sending nothing,
    "silent" accept and send nothing, holding the connection until stop()."""

    def __init__(self, mode="now", port=37, value=0, offset=0):
        super().__init__(port, mode)
        self.value = value
        self.offset = offset
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.held = []

    def reply(self):
        if self.mode == "zero":
            return b"\0\0\0\0"
        if self.mode == "value":
            return struct.pack(">I", self.value & 0xFFFFFFFF)
        return struct.pack(">I", ntp_seconds(time.time() + self.offset))

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            self.record(Request(peer))
            try:
                if self.mode == "silent":
                    self.held.append(conn)
                    continue
                if self.mode == "split":
                    for byte in self.reply():
                        conn.sendall(bytes([byte]))
                        time.sleep(0.05)
                elif self.mode != "close":
                    conn.sendall(self.reply())
            except OSError:
                pass
            conn.close()
        for conn in self.held:
            conn.close()


class SntpServer(ScriptedServer):
    """SNTP over UDP. Modes:
    "now"    a proper server reply carrying the current time plus offset seconds,
    "zero"   48 zero bytes,
    "short"  the reply cut to 47 bytes,
    "silent" record the request, answer nothing."""

    def __init__(self, mode="now", port=123, offset=0.0, address="127.0.0.1"):
        super().__init__(port, mode)
        self.offset = offset
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))

    def reply(self, request, received):
        if self.mode == "zero":
            return bytes(48)
        head = struct.pack(">BBbbII4s", 0x1C, 2, 4, -20, 0, 0, b"ZTST")  # LI 0, version 3, mode 4
        now = received + self.offset
        origin = request[40:48] if len(request) >= 48 else bytes(8)
        body = ntp_timestamp(now - 1) + origin + ntp_timestamp(now) + ntp_timestamp(time.time() + self.offset)
        packet = head + body
        return packet[:47] if self.mode == "short" else packet

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                break
            received = time.time()
            self.record(Request(peer, data))
            if self.mode != "silent":
                try:
                    self.sock.sendto(self.reply(data, received), peer)
                except OSError:
                    pass
