"""The server scan window ("SyncScan") opened with the Options sheet's Scan
button: its list view, the measurements of three servers (one answering both
protocols, one silent, one name without an address), the caption when done,
and the close-down when the user closes it mid-measurement or the sheet goes
away first: the borrowed settings come back, and sync runs work again."""

import os
import socket
import threading
import time

from e2elib import fields, scenario
from peers import Chronyd, XinetdTime
from sandbox import wait_until
from settings_file import Settings
from scenarios._options_sheet import (IDCANCEL, IDOK, SERVERS_PAGE, current_page, open_sheet, press,
                                      show_page)

SCAN_BUTTON, PROTOCOL_LIST, SERVER_LIST = 1028, 1013, 1034
STATUS_LINE, CHECK_BUTTON = 1000, 1
CB_SETCURSEL = 0x14E
WM_LBUTTONDBLCLK, MK_LBUTTON, WM_SYSCOMMAND, SC_MAXIMIZE = 0x203, 0x1, 0x112, 0xF030
LVS_REPORT, LVS_SINGLESEL, LVS_TYPEMASK = 0x1, 0x4, 0x3
WS_EX_CLIENTEDGE, WS_OVERLAPPEDWINDOW = 0x200, 0x00CF0000
LVS_EX_GRIDLINES, LVS_EX_FULLROWSELECT, LVS_EX_LABELTIP = 0x1, 0x20, 0x4000
COLUMNS = [("Server", 150), ("IP", 100), ("868 (ms)", 75), ("2030 (ms)", 75)]
FAILED_TEXT = "How long a server is given to reply"  # slot 122
FINISHED = "Scan Servers - Finished"
SILENT = "127.0.0.2"


class SilentServer:
    """Accepts RFC-868 connections and takes SNTP requests at 127.0.0.2 and
    never says a word; remembers when each arrived and when the client left."""

    def __init__(self):
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind((SILENT, 37))
        self.tcp.listen(8)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((SILENT, 123))
        self.connected, self.left, self.datagrams = [], [], []
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=f, daemon=True) for f in (self.accept, self.receive)]

    def accept(self):
        self.tcp.settimeout(0.2)
        held = []
        while not self.stopping.is_set():
            try:
                conn, _ = self.tcp.accept()
                self.connected.append(time.monotonic())
                conn.settimeout(0.05)
                held.append(conn)
            except socket.timeout:
                pass
            except OSError:
                break
            for conn in list(held):
                try:
                    if conn.recv(1) == b"":  # the client closed its side
                        self.left.append(time.monotonic())
                        held.remove(conn)
                        conn.close()
                except socket.timeout:
                    pass
                except OSError:
                    self.left.append(time.monotonic())
                    held.remove(conn)
        for conn in held:
            conn.close()

    def receive(self):
        self.udp.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                self.udp.recvfrom(512)
                self.datagrams.append(time.monotonic())
            except socket.timeout:
                pass
            except OSError:
                break

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for t in self.threads:
            t.join(timeout=5)
        self.tcp.close()
        self.udp.close()


def answering_server(s):
    """chronyd -x for SNTP and xinetd's time service for RFC-868, both at 127.0.0.1."""
    work = os.path.join(s.artifacts, "peers")
    Chronyd(os.path.join(work, "chrony"), processes=s.processes).start()
    XinetdTime(os.path.join(work, "xinetd"), processes=s.processes).start()


def prepare(s, servers, sync_timeout, **values):
    settings = Settings.defaults()
    settings["serverSource"] = 0
    settings["protocol"] = 2
    settings["serverIndex"] = 1
    settings["syncTimeout"] = sync_timeout
    for name, value in values.items():
        settings[name] = value
    s.write_settings(settings)
    with open(s.path("ServFile.txt"), "wb") as out:
        out.write(b"".join(name.encode() + b"\r\n" for name in servers))
    return settings


def open_scan(s):
    """Zentick's main window, its Options sheet and the scan window opened
    from the Servers page: (main, sheet, page, scan window)."""
    s.start_zentick()
    main = s.main_window()
    s.require(main, "the main window appears")
    time.sleep(1.5)  # past the first timer, which registers the scan window's class
    sheet = open_sheet(s, main)
    s.require(sheet, "the Options sheet opens")
    page = current_page(s, sheet)
    s.require(page, "the Servers page is shown")
    s.driver.click(page, SCAN_BUTTON)
    scan = s.driver.find_window("SyncScan", "*", 10000, visible=True)
    s.require(scan, "the Scan button opens a SyncScan window")
    return main, sheet, page, scan


def read_list(s, scan):
    """(list fields, [column fields], [rows as lists of cell texts])."""
    r = s.driver.run("list-view", scan)
    head, columns, rows = {}, [], []
    for line in r.lines:
        f = fields(line)
        if line.startswith("list "):
            head = f
        elif line.startswith("column "):
            columns.append((f["text"], int(f["width"])))
        elif line.startswith("item "):
            rows.append([f["c%d" % i] for i in range(len(columns))])
    return head, columns, rows


def finished_rows(s, scan):
    """Waits for the scan to finish (its caption); the rows of its list."""
    finished = wait_until(lambda: caption(s, scan) == FINISHED, 60, interval=0.5)
    s.require(finished, 'the caption becomes "%s"' % FINISHED, caption(s, scan))
    _, _, rows = read_list(s, scan)
    s.log("  rows: %s" % rows)
    return rows


def select(s, page, control_id, index):
    """Picks an item of a drop-down list of the page, as the user would."""
    _, controls = s.driver.controls(page)
    found = [c["hwnd"] for c in controls if c["id"] == control_id]
    return bool(found) and s.driver.run("send", found[0], CB_SETCURSEL, index, 0).ok


def caption(s, scan):
    return s.driver.get_text(scan)


def is_number(text):
    return text.isdigit()


@scenario(timeout=150)
def scan_three_servers(s):
    """Three list entries: a server answering both protocols, a silent one
    given up after the time-out's ticks, a name without an address; then the
    caption "Scan Servers - Finished" and a screenshot."""
    answering_server(s)
    prepare(s, ["127.0.0.1", SILENT, "host.invalid"], sync_timeout=5)
    with SilentServer() as silent:
        main, sheet, page, scan = open_scan(s)
        s.check_equal(caption(s, scan), "Scanning Servers", "the caption while it scans")
        state = s.driver.window_state(scan)
        s.check_equal(state.get("rect"), [100, 100, 520, 400], "at 100, 100, 520 x 400 pixels")
        window, _ = s.driver.controls(scan)
        s.check(window and window["style"] & WS_OVERLAPPEDWINDOW == WS_OVERLAPPEDWINDOW,
                "an overlapped window with caption, system menu, sizing border and both boxes", window)

        head, columns, _ = read_list(s, scan)
        style = int(head.get("style", "0"), 16)
        s.check(style & LVS_TYPEMASK == LVS_REPORT and style & LVS_SINGLESEL, "report view, single selection",
                head.get("style"))
        s.check(int(head.get("exstyle", "0"), 16) & WS_EX_CLIENTEDGE, "a sunken edge", head.get("exstyle"))
        lvex = int(head.get("lvexstyle", "0"), 16)
        want = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP
        s.check(lvex & want == want, "grid lines, full-row select, label tips", head.get("lvexstyle"))
        s.check_equal(columns, COLUMNS, "the four columns and their widths")
        s.check_equal((head.get("pos"), head.get("size")), ("0,0", head.get("parent_client")),
                      "the list fills the client area")
        first_size = head.get("size")

        rows = finished_rows(s, scan)
        s.check_equal(len(rows), 3, "one row per list entry")
        if len(rows) == 3:
            first = rows[0]
            s.check_equal(first[:2], ["127.0.0.1", "127.0.0.1"], "the answering server's name and address")
            s.check(is_number(first[2]) and is_number(first[3]),
                    "milliseconds in both of its result cells", first)
            s.check_equal(rows[1], [SILENT, SILENT, "Time out", "Time out"],
                          "the silent server: its address, and Time out twice")
            s.check_equal(rows[2], ["host.invalid", "", FAILED_TEXT, FAILED_TEXT],
                          "the name without an address: no address, the failure text twice")

        # The scan gives up on the silent server's RFC-868 query after
        # ceil((10 x 5 - 9) / 7) = 6 one-second ticks, then asks it by SNTP at once.
        s.check(len(silent.connected) == 1 and len(silent.datagrams) == 1,
                "the silent server was asked once by each protocol", (silent.connected, silent.datagrams))
        if silent.connected and silent.datagrams:
            gap = silent.datagrams[0] - silent.connected[0]
            s.check(5.0 <= gap <= 10.0, "the RFC-868 measurement is given up after 6 ticks (about 6 s)",
                    "%.1f s" % gap)
        s.check(len(silent.left) == 1, "the abandoned connection is closed", silent.left)

        s.screenshot("scan-finished")

        # A double click on a row does nothing; the list follows the window's size.
        list_hwnd = head.get("hwnd")
        s.driver.run("send", list_hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, (26 << 16) | 30)
        time.sleep(0.5)
        s.check_equal((caption(s, scan), read_list(s, scan)[2]), (FINISHED, rows),
                      "a double click on a row changes nothing")
        s.driver.run("send", scan, WM_SYSCOMMAND, SC_MAXIMIZE, 0)
        head, _, _ = read_list(s, scan)
        s.check(head.get("pos") == "0,0" and head.get("size") == head.get("parent_client")
                and head.get("size") != first_size, "the list fills the maximised window", head)
        s.driver.close(scan)
        s.check(s.driver.wait_gone(scan, 5000), "the window closes")
        press(s, sheet, IDCANCEL)
        s.check(s.driver.wait_gone(sheet, 5000), "the sheet closes")


def checks_logged(s):
    return [line for line in s.log_lines() if "Time Checked" in line and "127.0.0.1" in line]


def saved(s):
    return s.read_settings()


def wait_status(s, main, prefix, timeout):
    return wait_until(lambda: (s.driver.get_text(main, STATUS_LINE) or "").startswith(prefix), timeout,
                      interval=0.5)


@scenario(timeout=200)
def scan_closed_mid_measurement(s):
    """Closing the scan window while the silent server is measured ends the
    query, gives protocol and server back, leaves no abort behind, and lets
    the postponed AutoCheck and the next Check run."""
    answering_server(s)
    prepare(s, [SILENT, "127.0.0.1"], sync_timeout=99, autoCheckEnabled=1, autoCheckEvery=1, autoCheckUnit=0,
            logChecks=1)
    with SilentServer() as silent:
        started = time.monotonic()
        main, sheet, page, scan = open_scan(s)
        s.require(wait_until(lambda: silent.connected, 10), "the scan's first query reaches the silent server")
        # The AutoCheck falls due a minute after the start, while the scan runs.
        time.sleep(max(0.0, 66 - (time.monotonic() - started)))
        s.check_equal(checks_logged(s), [], "no AutoCheck ran during the scan")
        s.driver.close(scan)
        s.check(s.driver.wait_gone(scan, 5000), "the window closes at once")
        s.check(wait_until(lambda: silent.left, 5), "the running query is ended")
        press(s, sheet, IDCANCEL)
        s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes and saves")
        settings = saved(s)
        s.check_equal((settings["protocol"], settings["serverIndex"]), (2, 1),
                      "protocol and server are given back (Auto, entry 2)")
        s.check_equal(settings["abortRequested"], 0, "no abort is left set")

        # The postponed AutoCheck comes within 30 s of the close.
        s.check(wait_until(lambda: len(checks_logged(s)) == 1, 40), "the postponed AutoCheck runs", s.log_lines())
        s.check(wait_status(s, main, "Time Checked", 10), "its result is shown",
                s.driver.get_text(main, STATUS_LINE))
        s.driver.click(main, CHECK_BUTTON)
        s.check(wait_until(lambda: len(checks_logged(s)) == 2, 20), "the next Check runs and is logged",
                s.log_lines())


@scenario(timeout=120)
def scan_goes_with_the_sheet(s):
    """The sheet closed with OK while the scan measures: the scan window goes
    with it, the query ends, the values the sheet committed stay, and the
    next Check runs."""
    answering_server(s)
    prepare(s, [SILENT, "127.0.0.1", "127.0.0.1"], sync_timeout=99, logChecks=1)
    with SilentServer() as silent:
        main, sheet, page, scan = open_scan(s)
        s.require(wait_until(lambda: silent.connected, 10), "the scan's first query reaches the silent server")
        # The user picks RFC-2030 and entry 3 while the scan measures entry 1 by RFC-868.
        s.check(select(s, page, PROTOCOL_LIST, 1) and select(s, page, SERVER_LIST, 2),
                "the driver picks a protocol and a server on the Servers page")
        before = os.stat(s.path("dSync.dat")).st_mtime_ns
        press(s, sheet, IDOK)
        s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes")
        s.check(s.driver.wait_gone(scan, 5000), "the scan window goes with it")
        s.check(wait_until(lambda: silent.left, 5), "the running query is ended")
        # The save follows the sheet's close; on a busy machine it can come a moment later.
        s.check(wait_until(lambda: os.stat(s.path("dSync.dat")).st_mtime_ns != before, 10, interval=0.1),
                "the settings are saved after OK")
        settings = saved(s)
        s.check_equal((settings["protocol"], settings["serverIndex"]), (1, 2),
                      "the protocol and server the sheet committed stay")
        s.check_equal(settings["abortRequested"], 0, "no abort is left set")
        s.driver.click(main, CHECK_BUTTON)
        s.check(wait_until(lambda: checks_logged(s), 20), "the next Check runs and is logged", s.log_lines())
