"""The SNTP burst seen from outside: a Check against chronyd on loopback, a
server on the local network, sends eight requests back to back, each with a
transmit time of its own, takes chronyd's replies and shows its result. A
relay in front of chronyd counts what passes. And "/q" against a scripted
server whose burst holds bad replies: one of them never decides the result."""

import os
import select
import socket
import struct
import time

from e2elib import scenario
from peers import Chronyd, Request, ScriptedServer, SntpServer, ntp_timestamp
from scenarios import quick_run, sync_runs

CHRONY_PORT = 1123  # chronyd behind the relay, which has port 123
BURST = 8


class CountingRelay(ScriptedServer):
    """127.0.0.1:123 in front of chronyd: each request goes on to chronyd and
    each reply back to the client; both are kept."""

    def __init__(self, upstream_port):
        super().__init__(123, "relay")
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 123))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.connect(("127.0.0.1", upstream_port))
        self.answered = []

    def serve(self):
        client = None
        while not self.stopping.is_set():
            try:
                ready, _, _ = select.select([self.sock, self.back], [], [], 0.2)
                for sock in ready:
                    if sock is self.sock:
                        data, client = self.sock.recvfrom(512)
                        self.record(Request(client, data))
                        self.back.send(data)
                    else:
                        data = self.back.recv(512)
                        with self.lock:
                            self.answered.append(data)
                        if client:
                            self.sock.sendto(data, client)
            except (OSError, ValueError):
                if self.stopping.is_set():
                    return

    def sent(self):
        with self.lock:
            return [r.data for r in self.requests]

    def replies(self):
        with self.lock:
            return list(self.answered)

    def stop(self):
        super().stop()
        self.back.close()


@scenario()
def check_bursts_to_a_local_chronyd(s):
    """Check against chronyd on loopback: eight requests back to back, each with its own transmit time, all answered, and the result shown and logged."""
    Chronyd(os.path.join(s.artifacts, "chrony"), port=CHRONY_PORT, processes=s.processes).start()
    with CountingRelay(CHRONY_PORT) as relay:
        proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings(logChecks=1, logResponse=1))
        texts, done = sync_runs.watch(s, hwnd, sync_runs.STATUS, 15, until=sync_runs.CHECKED,
                                      click=sync_runs.CHECK)
        s.require(done, "the status line shows %r" % sync_runs.CHECKED, sync_runs.texts_of(texts))
        requests, replies = relay.sent(), relay.replies()
        s.check_equal(len(requests), BURST, "chronyd is asked %d times in the one check" % BURST)
        s.check_equal(len(replies), BURST, "and answers every request")
        s.check_equal(len({r[40:48] for r in requests}), BURST, "each request carries its own transmit time")
        s.check(all(len(r) == 48 and r[24:32] in {q[40:48] for q in requests} for r in replies),
                "each reply echoes one of them")
        result = texts[-1][1]
        s.check(result.startswith(sync_runs.CHECKED) and result.endswith(" ms"),
                "the result text names the difference and the response time", result)
        logged = [line for line in s.log_lines() if "Time Checked" in line]
        s.check(len(logged) == 1 and "Server used was 127.0.0.1" in logged[0], "one check line in the log", logged)
        clock, _ = sync_runs.watch(s, hwnd, sync_runs.SERVER_CLOCK, 2.5)
        s.check(len(clock) >= 2, "the server clock runs from the kept reply", sync_runs.texts_of(clock))
        sync_runs.exit_program(s, hwnd, proc)


# --- one bad reply among eight ---------------------------------------------------

# Far enough for Wine to refuse the change, near enough to stay in this NTP era
# (a reply past 2036 would test the era's reading as well).
FIVE_YEARS = 1826 * 86400
GOOD, NEGATIVE, TRANSMIT_AHEAD, FAR = "good", "negative", "transmit ahead", "far"


class BurstServer(SntpServer):
    """SNTP on address:123 that answers the n-th request of each burst of
    eight as kinds[n]: "good" replies carry the true time and a round trip of
    about 20 ms (the reply waits, the server says it held it for nothing); the
    bad ones come at once, so theirs is the shortest: "negative" was received
    10 s before it was sent back (a round trip of -10 s), "transmit ahead" sent
    back five years after it came, "far" received and sent back five years ahead."""

    def __init__(self, kinds, address="127.0.0.1"):
        super().__init__("burst", address=address)
        self.kinds = kinds

    def reply(self, request, received):
        kind = self.kinds[(self.count() - 1) % len(self.kinds)]  # this request is recorded already
        head = struct.pack(">BBbbII4s", 0x1C, 2, 4, -20, 0, 0, b"ZTST")  # LI 0, version 3, mode 4
        now = transmit = received
        if kind == NEGATIVE:
            received = now - 10
        elif kind == TRANSMIT_AHEAD:
            transmit = now + FIVE_YEARS
        elif kind == FAR:
            received = transmit = now + FIVE_YEARS
        else:
            time.sleep(0.02)
        return head + ntp_timestamp(now - 1) + request[40:48] + ntp_timestamp(received) + ntp_timestamp(transmit)


def burst_settings():
    """SNTP from the list, without the date range, which would catch a far
    reply that was kept, not one that decides less plainly."""
    return quick_run.settings_for(quick_run.SNTP, rangeEnabled=0)


def burst_of(bad, kind):
    return [kind if i in bad else GOOD for i in range(BURST)]


@scenario(name="quick_run_burst_all_agreeing", kinds=burst_of((), GOOD))
@scenario(name="quick_run_burst_negative_round_trip_first", kinds=burst_of((0,), NEGATIVE))
@scenario(name="quick_run_burst_negative_round_trip_middle", kinds=burst_of((4,), NEGATIVE))
@scenario(name="quick_run_burst_negative_round_trip_last", kinds=burst_of((7,), NEGATIVE))
@scenario(name="quick_run_burst_transmit_five_years_ahead", kinds=burst_of((4,), TRANSMIT_AHEAD))
@scenario(name="quick_run_burst_fifth_five_years_ahead_fastest", kinds=burst_of((4,), FAR))
def quick_run_burst_one_bad_reply(s, kinds):
    """/q by SNTP against a loopback server whose burst of eight holds one bad reply with the shortest round
    trip: the correction goes by the seven others (a change Wine takes, exit code 0), Windows is never asked
    for the bad reply's change (which Wine would refuse with "Error setting Time Change Privileges")."""
    with BurstServer(kinds) as server:
        rc = quick_run.quick_run(s, burst_settings(), ["127.0.0.1"], 60)
        asked = server.count()
    s.check_equal(asked, BURST, "the server is asked eight times")
    s.check_equal(rc, 0, "exit code")
    texts = quick_run.log_texts(s)
    run = [t for t in texts if t.startswith((quick_run.REFUSED, "Zenticked", quick_run.NO_RESPONSE))]
    s.check(len(run) == 1 and run[0].startswith("Zenticked") and run[0].endswith("Server used was 127.0.0.1"),
            'dLog.txt has one "Zenticked" line from 127.0.0.1 and no failure', run)


@scenario()
def quick_run_burst_split_moves_on(s):
    """/q against a loopback server whose burst is split, four replies five years ahead and four right: the
    query fails as an inconsistent server without asking Windows for a change, and the rotation corrects
    from the next entry of the list (exit code 0)."""
    with BurstServer(burst_of((1, 3, 5, 7), FAR)) as split, BurstServer(burst_of((), GOOD), "127.0.0.2") as good:
        rc = quick_run.quick_run(s, burst_settings(), ["127.0.0.1", "127.0.0.2"], 60)
        asked = split.count(), good.count()
    s.check_equal(asked, (BURST, BURST), "each server is asked eight times")
    s.check_equal(rc, 0, "exit code")
    texts = quick_run.log_texts(s)
    run = [t for t in texts if t.startswith((quick_run.REFUSED, "Zenticked", quick_run.NO_RESPONSE))]
    s.check(len(run) == 2 and run[0] == quick_run.NO_RESPONSE + "127.0.0.1" and run[1].startswith("Zenticked")
            and run[1].endswith("Server used was 127.0.0.2"),
            'dLog.txt: "No response from 127.0.0.1", then "Zenticked" from 127.0.0.2, no refusal', run)
