"""NTS end to end under Wine against chronyd -x serving NTS with a certificate
for localhost from a test CA: "/q" and a Check succeed through nts://localhost
and say so; without the trust anchor the key exchange fails on the
certificate and nothing is corrected; replies whose one byte a small proxy
flips (an nft redirect) are never taken; a certificate for another name
fails on the name."""

import os
import socket
import subprocess
import threading

from e2elib import scenario
from peers import Chronyd, listening, nts_config, test_certificate
from sandbox import wait_until
from scenarios._options_sheet import IDCANCEL, press
from scenarios.quick_run import SNTP, log_texts, quick_run, settings_for
from scenarios.scan_window import finished_rows, open_scan, prepare
from scenarios.sync_runs import CHECK, CHECKED, STATUS, exit_program, start, texts_of, watch
from scenarios.zcheck import prepare as zcheck_prepare, zcheck

ENTRY = "nts://localhost"
AUTHENTICATED = " (NTS)"
UNTRUSTED = "NTS: certificate not trusted, "
OTHER_NAME = "NTS: certificate is for another name, "
NO_AUTHENTIC = "NTS: no reply passed authentication from "


def nts_chronyd(s, name, key, cert, ntp_port=123, ke_port=4460):
    """chronyd -x serving NTP on 127.0.0.1 and NTS-KE with the certificate."""
    Chronyd(os.path.join(s.artifacts, "chrony-" + name), port=ntp_port, processes=s.processes,
            extra=nts_config(key, cert, ke_port)).start()
    s.require(wait_until(lambda: listening("tcp", ke_port, "127.0.0.1"), 10),
              "chronyd serves NTS-KE on port %d" % ke_port)


def trust(s, ca):
    with open(ca, "rb") as source, open(s.path("NtsTrust.pem"), "wb") as out:
        out.write(source.read())


def served(s, trusted=True):
    key, cert, ca = test_certificate(s.artifacts, "localhost")
    nts_chronyd(s, "localhost", key, cert)
    if trusted:
        trust(s, ca)
    return ca


@scenario(timeout=180)
def nts_quick_run_and_check(s):
    """/q corrects through nts://localhost and logs the time as authenticated; a Check shows its result
    with the mark on the status line."""
    served(s)
    rc = quick_run(s, settings_for(SNTP), [ENTRY], 60)
    s.check_equal(rc, 0, "exit code of /q")
    texts = log_texts(s)
    zenticked = [t for t in texts if t.startswith("Zenticked")]
    s.check(len(zenticked) == 1 and zenticked[0].endswith(AUTHENTICATED + ", Server used was " + ENTRY),
            'one "Zenticked" line, marked (NTS), naming ' + ENTRY, texts)
    s.check(not any(t.startswith(("NTS:", "No response")) for t in texts), "no failure is logged", texts)

    proc, hwnd = start(s, settings_for(SNTP, logChecks=1), servers=(ENTRY,))
    texts, done = watch(s, hwnd, STATUS, 20, until=CHECKED, click=CHECK)
    s.check(done, "the status line shows %r" % CHECKED, texts_of(texts))
    results = [t for t in texts_of(texts) if t.startswith(CHECKED)]
    s.check(results and results[-1].endswith(AUTHENTICATED), "the result says (NTS)", results)
    s.screenshot("nts-check", settle=0.5)
    exit_program(s, hwnd, proc)
    checks = [t for t in log_texts(s) if t.startswith("Time Checked")]
    s.check(checks and (AUTHENTICATED + ", Server used was " + ENTRY) in checks[-1], "the check's log line too",
            checks)

    # zcheck asks an NTS entry over NTS even with the protocol set to RFC-868,
    # and says so, with the offset's fraction.
    zcheck_prepare(s, 0, servers=[ENTRY])
    rc, lines, _ = zcheck(s, "/samples:2", "/period:0")
    s.check_equal(rc, 0, "zcheck's exit code")
    s.check(lines and lines[0].startswith("Tracking %s (127.0.0.1, port 123), NTS, stratum " % ENTRY),
            "its header says NTS, port 123", lines)
    offsets = [float(line.split(" o:")[1][:-1]) for line in lines[1:] if " o:" in line]
    s.check(len(offsets) == 2 and all(abs(o) < 0.05 for o in offsets), "two samples, each within 50 ms", lines)


@scenario(timeout=150)
def nts_scan_row(s):
    """The scan measures an NTS entry over NTS alone: its RFC-868 cell says NTS, its RFC-2030 cell the
    milliseconds marked (NTS); a plain entry beside it is measured as before."""
    served(s)
    prepare(s, [ENTRY, "127.0.0.1"], sync_timeout=5)
    main, sheet, page, scan = open_scan(s)
    rows = finished_rows(s, scan)
    s.require(len(rows) == 2, "two rows", rows)
    s.check(rows[0][0] == ENTRY and rows[0][1] in ("127.0.0.1", "::1") and rows[0][2] == "NTS",
            "the NTS row: entry, address, NTS", rows[0])
    s.check(rows[0][3].endswith(AUTHENTICATED) and rows[0][3][:-len(AUTHENTICATED)].isdigit(),
            "and milliseconds marked (NTS)", rows[0])
    s.check(rows[1][3].isdigit(), "the plain row's RFC-2030 cell is unmarked", rows[1])
    s.screenshot("nts-scan")
    s.driver.close(scan)
    press(s, sheet, IDCANCEL)


def failed_quick_run(s, servers, text, timeout=60):
    rc = quick_run(s, settings_for(SNTP, syncTimeout=5, defaultServerOnly=1), servers, timeout)
    s.check(rc not in (0, None), "/q fails (exit code %s)" % rc)
    texts = log_texts(s)
    s.check(any(t == text + servers[0] for t in texts), "the log says %r" % (text + servers[0]), texts)
    s.check(not any(t.startswith("Zenticked") for t in texts), "nothing is corrected", texts)
    return texts


@scenario(timeout=120)
def nts_untrusted_certificate(s):
    """Without NtsTrust.pem the test CA is nobody's anchor: the key exchange fails on the certificate, the log
    says so and nothing is corrected (no plain SNTP either: chronyd would have answered it)."""
    served(s, trusted=False)
    failed_quick_run(s, [ENTRY], UNTRUSTED)


@scenario(timeout=120)
def nts_certificate_for_another_name(s):
    """A second server whose certificate is for another name fails on the name, while the first one (same CA)
    still works."""
    ca = served(s)
    key, cert, _ = test_certificate(s.artifacts, "other.test")
    nts_chronyd(s, "other", key, cert, ntp_port=1123, ke_port=4461)
    failed_quick_run(s, ["nts://localhost:4461"], OTHER_NAME)
    trust(s, ca)
    rc = quick_run(s, settings_for(SNTP), [ENTRY], 60)
    s.check_equal(rc, 0, "the server with the right name still corrects")


class FlippingProxy:
    """UDP 123 redirected by nft to this proxy (all but its own upstream traffic), which forwards to chronyd
    and flips one byte of each reply (the transmit timestamp's last)."""

    PORT, SOURCE = 12300, 40123

    def __init__(self, s):
        self.s = s
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", self.PORT))
        self.sock.settimeout(0.5)
        self.flipped = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        rules = ("table ip zentick { chain out { type nat hook output priority -100; "
                 "ip daddr 127.0.0.1 udp dport 123 udp sport != %d redirect to :%d; }; }" % (self.SOURCE, self.PORT))
        subprocess.run(["nft", rules], check=True, timeout=10)
        s.cleanups.append(self.close)
        self.thread.start()

    def run(self):
        upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        upstream.bind(("127.0.0.1", self.SOURCE))
        upstream.settimeout(1.0)
        while not self.stop.is_set() and self.flipped < 200:
            try:
                data, client = self.sock.recvfrom(4096)
                upstream.sendto(data, ("127.0.0.1", 123))
                reply = bytearray(upstream.recv(4096))
            except OSError:
                continue
            reply[47] ^= 0x01
            self.flipped += 1
            self.sock.sendto(bytes(reply), client)

    def close(self):
        self.stop.set()
        self.thread.join(5)
        subprocess.run(["nft", "delete", "table", "ip", "zentick"], timeout=10)


@scenario(timeout=120)
def nts_flipped_reply_never_taken(s):
    """Every reply reaches Zentick with one byte flipped: none is taken, /q waits its time-out and ends as no
    authenticated reply, and nothing is corrected."""
    served(s)
    proxy = FlippingProxy(s)
    failed_quick_run(s, [ENTRY], NO_AUTHENTIC)
    s.check(proxy.flipped >= 1, "the proxy flipped replies (%d)" % proxy.flipped)
