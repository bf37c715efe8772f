"""Zentick under Wine against time services nobody here wrote, one table of
cases: the quick run and the Check button against chronyd (synchronised and
not), xinetd's and inetutils' inetd's RFC-868 services; and Zentick's own
time server read by rdate and by a plain RFC-868 client."""

import os
import re
import socket
import struct
import time

from e2elib import scenario
from fault_servers import InetutilsInetdTime, UnsyncedChronyd, rdate_version, rfc868_client, seconds_off
from peers import Chronyd, XinetdTime, listening
from sandbox import wait_until
from settings_file import Settings
from scenarios.service import rdate
from scenarios.faults import leave
from scenarios.sync_runs import CHECK, CHECKED, SERVER_NAME, STATUS, start, texts_of, watch

RFC868, SNTP = 0, 1
LOCAL = "127.0.0.1"
REFUSED = "Error setting Time Change Privileges"
NO_RESPONSE = "No response from"
UNABLE = "Unable to sync from"
SERVED = "Server Zenticked "


# --- the peers ----------------------------------------------------------------------

def start_chronyd(s):
    return Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()


def start_unsynced_chronyd(s):
    return UnsyncedChronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()


def start_xinetd(s):
    return XinetdTime(os.path.join(s.artifacts, "xinetd"), processes=s.processes).start()


def start_inetd(s):
    s.require(InetutilsInetdTime.available(), "inetutils-inetd is unpacked", InetutilsInetdTime.MISSING)
    return InetutilsInetdTime(os.path.join(s.artifacts, "inetd"), processes=s.processes).start()


# name: (start, version, protocol, whether its answers are to be taken)
PEERS = {
    "chronyd": (start_chronyd, Chronyd.version, SNTP, True),
    "unsynced_chronyd": (start_unsynced_chronyd, Chronyd.version, SNTP, False),
    "xinetd": (start_xinetd, XinetdTime.version, RFC868, True),
    "inetutils_inetd": (start_inetd, InetutilsInetdTime.version, RFC868, True),
}


def sntp_probe(s):
    """One request of our own: (leap indicator, mode, stratum) of the peer's reply, or None."""
    request = bytearray(48)
    request[0] = 0x1B
    request[40:48] = struct.pack(">II", int(time.time()) + 2208988800, 0x5EED)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(3)
        sock.sendto(bytes(request), (LOCAL, 123))
        try:
            reply = sock.recv(512)
        except socket.timeout:
            return None
    if len(reply) < 48:
        return None
    s.log("  probe: %d bytes, leap %d, mode %d, stratum %d, originate echoed %s" % (
        len(reply), reply[0] >> 6, reply[0] & 7, reply[1], reply[24:32] == bytes(request[40:48])))
    return reply[0] >> 6, reply[0] & 7, reply[1]


def probe_peer(s, peer, protocol, good):
    """What the peer says to a client of ours, so each case is sure of the world it tests."""
    if protocol == SNTP:
        answer = sntp_probe(s)
        if good:
            s.check(answer is not None and answer[0] != 3 and answer[1] == 4 and 1 <= answer[2] <= 15,
                    "%s answers as a synchronised server (mode 4, stratum 1..15)" % peer, answer)
        else:
            s.check(answer is not None and answer[0] == 3 and answer[2] == 0,
                    "%s answers as an unsynchronised server (leap indicator 3, stratum 0)" % peer, answer)
        return
    # Some peers send more than the 4 bytes (inetutils' inetd 2.4 on a 64-bit
    # machine sends 8, the time and four zeros); a client takes the first 4.
    data, seconds = rfc868_client()
    s.log("  probe: %d bytes %s, %s s off this clock" % (len(data), data.hex(),
                                                        None if seconds is None else seconds_off(seconds)))
    s.check(seconds is not None and abs(seconds_off(seconds)) <= 2,
            "%s's first 4 bytes are this machine's time" % peer, data.hex())


def manual_settings(protocol, **values):
    """Defaults with Manual A = 127.0.0.1 (one server, no rotation) and the protocol."""
    settings = Settings.defaults()
    settings["protocol"] = protocol
    settings["serverSource"] = 1
    settings["manualA"] = LOCAL
    for name, value in values.items():
        settings[name] = value
    return settings


def log_texts(s):
    """The caller's texts of dLog.txt's entries (after the time, the date and " : ")."""
    return [line[47:] for line in s.log_lines() if line[44:47] == " : "]


# --- Zentick as the client ---------------------------------------------------------------

def quick_run(s, peer, protocol, good):
    s.write_settings(manual_settings(protocol))
    rc, took = s.run_zentick("/q", timeout=60)
    s.log("  /q ended with %s after %.1f s" % (rc, took))
    s.require(rc is not None, "the quick run ends by itself")
    texts = log_texts(s)
    zenticked = [t for t in texts if t.startswith("Zenticked")]
    if not good:
        s.check_equal(rc, 1, "exit code")
        s.check_equal(texts, [NO_RESPONSE + LOCAL], 'dLog.txt: only "No response from127.0.0.1": the reply is refused')
        return
    if protocol == SNTP:
        s.check_equal(rc, 0, "exit code")
        s.check(len(zenticked) == 1 and zenticked[0].endswith("Server used was " + LOCAL),
                'dLog.txt has one "Zenticked" line naming the server', texts)
    else:
        # Whole seconds: Wine takes the change when the query came in the first
        # half of a second and refuses it (0.5 s or more) in the second half.
        taken = rc == 0 and len(zenticked) == 1 and zenticked[0].endswith("Server used was " + LOCAL)
        refused = rc == 1 and texts == [REFUSED]
        s.log("  the correction was %s" % ("taken" if taken else "refused by Wine" if refused else "neither"))
        s.check(taken or refused, "the reply was taken: a correction (exit 0) or Wine's refusal to set the clock "
                "(exit 1), never a failed query", "exit %s, log %r" % (rc, texts))
    s.check(not any(t.startswith(NO_RESPONSE) for t in texts), "no failed query is logged", texts)


def check_button(s, peer, protocol, good):
    proc, hwnd = start(s, manual_settings(protocol, syncTimeout=10))
    until = CHECKED if good else UNABLE
    texts, done = watch(s, hwnd, STATUS, 20, until=until, click=CHECK)
    s.require(done, "the status line shows %r" % until, texts_of(texts))
    last = texts[-1][1]
    if good:
        s.check(re.fullmatch(r"Time Checked, Difference found (as (- )?-?\d+\.\d{5} Scs)? in \d+ ms", last),
                "the result text", last)
        s.check_equal(s.driver.get_text(hwnd, SERVER_NAME), LOCAL, "control 1032 names the server")
    else:
        s.check_equal(last, UNABLE + LOCAL, "the failure names the server")
        s.check(not any(t.startswith("Time out on") for t in texts_of(texts)),
                "the reply is refused as it comes, not waited out", texts_of(texts))
    s.check(wait_until(lambda: s.driver.get_text(hwnd, CHECK) == "Check", 5, interval=0.2),
            "button 1 reads Check again")
    leave(s, hwnd, proc)
    texts = log_texts(s)
    if good:
        s.check(not any(t.startswith(NO_RESPONSE) for t in texts), "no failure is logged", texts)
    else:
        s.check_equal([t for t in texts if t.startswith(NO_RESPONSE)], [NO_RESPONSE + LOCAL],
                      'dLog.txt has "No response from127.0.0.1"')


# --- Zentick as the server ------------------------------------------------------------------

def time_server(s, client):
    settings = Settings.defaults()
    settings["timeServerEnabled"] = 1
    proc, hwnd = start(s, settings)
    s.require(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 10), "Zentick listens on port 37")
    if client == "rdate":
        s.log("  peer version: %s" % rdate_version())
        rc, off = rdate(s)
        s.check_equal(rc, 0, "rdate -p 127.0.0.1 gets an answer")
        s.check(off is not None and abs(off) <= 2, "rdate reads this machine's time", off)
    else:
        data, seconds = rfc868_client()
        s.log("  plain client: %s" % data.hex())
        s.check_equal(len(data), 4, "exactly 4 bytes, then the server closes")
        s.check(seconds is not None and abs(seconds_off(seconds)) <= 2, "the 4 bytes are this machine's time",
                seconds)
    texts, done = watch(s, hwnd, STATUS, 10, until=SERVED)
    s.check(done and texts[-1][1] in (SERVED + "localhost", SERVED + LOCAL),
            'the status line names the client after "Server Zenticked "', texts_of(texts))
    leave(s, hwnd, proc)
    s.check(any(t.startswith(SERVED) for t in log_texts(s)), 'dLog.txt has the "Server Zenticked" line',
            log_texts(s))


# --- the table ------------------------------------------------------------------------------

@scenario(name="peer_chronyd_sntp_quick_run", peer="chronyd", how="quick")
@scenario(name="peer_chronyd_sntp_check", peer="chronyd", how="check")
@scenario(name="peer_unsynced_chronyd_sntp_quick_run", peer="unsynced_chronyd", how="quick")
@scenario(name="peer_unsynced_chronyd_sntp_check", peer="unsynced_chronyd", how="check")
@scenario(name="peer_xinetd_rfc868_quick_run", peer="xinetd", how="quick")
@scenario(name="peer_xinetd_rfc868_check", peer="xinetd", how="check")
@scenario(name="peer_inetutils_inetd_rfc868_quick_run", peer="inetutils_inetd", how="quick")
@scenario(name="peer_inetutils_inetd_rfc868_check", peer="inetutils_inetd", how="check")
@scenario(name="peer_rdate_reads_zentick", peer="rdate", how="serve")
@scenario(name="peer_plain_client_reads_zentick", peer="plain", how="serve")
def peer_matrix(s, peer, how):
    """One peer, one way of asking: /q or Check against a third-party time service (an unsynchronised
    chronyd is refused), or a third-party client of Zentick's own time server."""
    if how == "serve":
        time_server(s, peer)
        return
    launch, version, protocol, good = PEERS[peer]
    s.log("  peer version: %s: %s" % (peer, version()))
    launch(s)
    probe_peer(s, peer, protocol, good)
    (quick_run if how == "quick" else check_button)(s, peer, protocol, good)
