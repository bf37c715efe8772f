"""The history: Checks and an AutoCheck against a scripted SNTP server that
answers with chosen offsets leave the lines expected in dHistory.csv, and the
History window, open meanwhile, takes each new reading in; the window drawn
into a memory bitmap inside the program puts its points where the offsets
say, at 96 and 144 DPI (with a screenshot of each); a line torn by a kill
costs no earlier line, and a file another program holds is waited for."""

import json
import os
import struct
import time
from datetime import datetime, timedelta, timezone

from e2elib import demo_scenario, fields, scenario
from peers import SntpServer
from sandbox import wait_until
from scenarios import dpi, faults, sync_runs

HEADER = "time_utc,kind,server,address,protocol,offset_s,round_trip_s,action,correction_s,text"
HISTORY_CLASS = "ZentickHistory"
CMD_HISTORY, WM_SYSCOMMAND, WM_RBUTTONUP = 2100, 0x0112, 0x0205
SPAN_ALL, DRIFT_TEXT, NEWEST_TEXT = 1303, 1304, 1305
POINT, CORRECTION, ZERO = (0, 70, 180), (230, 120, 0), (64, 64, 64)


def history_lines(s):
    try:
        with open(s.path("dHistory.csv"), "rb") as f:
            data = f.read().decode("latin-1")
    except FileNotFoundError:
        return []
    return data.split("\r\n")


def readings(s):
    return [line.split(",") for line in history_lines(s)[1:] if line]


def open_by_system_menu(s, hwnd):
    """The main window's system menu holds History; choosing it sends its
    command, which opens the window."""
    r = s.driver.run("system-menu", hwnd)
    items = [(f["id"], f["text"]) for f in map(fields, r.lines) if "id" in f]
    s.check(("%d" % CMD_HISTORY, "History") in items, "the system menu offers History", items)
    s.driver.run("send", hwnd, WM_SYSCOMMAND, CMD_HISTORY)
    return s.driver.find_window(HISTORY_CLASS, visible=True)


def open_by_tray_menu(s, hwnd):
    """The tray icon's menu (its right click), History chosen."""
    s.driver.run("send", hwnd, WM_RBUTTONUP, 0, 0, "--post")
    r = s.driver.run("menu", 10000, "--choose=History")
    s.check(r.ok, "the tray menu offers History", "\n".join(r.lines))
    return s.driver.find_window(HISTORY_CLASS, visible=True)


def check_with_offset(s, hwnd, server, offset, until=sync_runs.CHECKED):
    server.offset = offset
    count = len(readings(s))
    texts, done = sync_runs.watch(s, hwnd, sync_runs.STATUS, 20, until=until, click=sync_runs.CHECK)
    s.check(done, "a Check with the server %+g s off shows %r" % (offset, until), sync_runs.texts_of(texts)[-3:])
    s.check(wait_until(lambda: len(readings(s)) > count, 5, interval=0.1), "and leaves its line in the history")


@scenario(timeout=200)
def history_of_checks_and_auto_checks(s):
    """Checks at +0.25 s and -0.5 s, a failed one, and an AutoCheck at +0.125 s: one line each, with kind, server, address, protocol, offset and what was done; the open History window takes in each."""
    # The one server only: a failure ends its run rather than waiting for the next round.
    settings = sync_runs.sntp_settings(autoCheckEnabled=1, autoCheckEvery=1, autoCheckUnit=0, defaultServerOnly=1)
    with SntpServer("now", offset=0.25) as server:
        proc, hwnd = sync_runs.start(s, settings)
        started = time.monotonic()
        check_with_offset(s, hwnd, server, 0.25)
        window = open_by_system_menu(s, hwnd)
        s.require(window, "the system menu's History opens the History window")
        check_with_offset(s, hwnd, server, -0.5)
        s.check(wait_until(lambda: "-500 ms" in (s.driver.get_text(window, NEWEST_TEXT) or ""), 5, interval=0.2),
                "the open window shows the newest reading's offset", s.driver.get_text(window, NEWEST_TEXT))
        server.mode = "zero"
        check_with_offset(s, hwnd, server, 0, until="Unable to sync from")
        server.mode = "now"
        server.offset = 0.125
        s.check(wait_until(lambda: len(readings(s)) >= 4, 75 - (time.monotonic() - started), interval=0.5),
                "the AutoCheck comes by itself and leaves its line")
        s.check(wait_until(lambda: "125 ms" in (s.driver.get_text(window, NEWEST_TEXT) or ""), 5, interval=0.2),
                "the open window takes the AutoCheck in", s.driver.get_text(window, NEWEST_TEXT))
        s.screenshot("history_live", window=window)
        sync_runs.exit_program(s, hwnd, proc)

    lines = history_lines(s)
    s.check_equal(lines[0], HEADER, "the file starts with its header")
    rows = readings(s)
    s.check_equal(len(rows), 4, "one line per reading")
    s.check_equal([r[1] for r in rows], ["Check", "Check", "Check", "AutoCheck"], "each named by what started it")
    s.check_equal([r[7] for r in rows], ["checked", "checked", "failed", "checked"], "and what was done")
    s.check(all(r[2] == "127.0.0.1" and r[4] == "SNTP" for r in rows), "the server as listed and the protocol",
            rows)
    s.check(all(r[3] == "127.0.0.1" for r in rows), "the address asked", [r[3] for r in rows])
    for row, want in zip([rows[0], rows[1], rows[3]], [0.25, -0.5, 0.125]):
        s.check(abs(float(row[5]) - want) < 0.005 and len(row[5].split(".")[1]) == 7,
                "offset %s s read as %+g s, to 100 ns" % (row[5], want))
        s.check(0 <= float(row[6]) < 0.5, "with its round trip", row[6])
    s.check(rows[2][5] == "" and rows[2][9] != "", "the failure has no offset and says why", rows[2])
    for row in rows:
        stamp = datetime.strptime(row[0], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
        s.check(abs((datetime.now(timezone.utc) - stamp).total_seconds()) < 300, "its time is UTC", row[0])


# --- the window drawn ------------------------------------------------------------------------

def fixture(now, offsets, corrected_at):
    """History lines: a reading an hour apart for each offset, ending a minute
    ago; the reading at index corrected_at corrected the clock by its offset."""
    lines = [HEADER]
    for i, offset in enumerate(offsets):
        when = now - timedelta(minutes=1) - timedelta(hours=len(offsets) - 1 - i)
        stamp = when.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (when.microsecond // 1000)
        action, amount = ("corrected", "%.7f" % offset) if i == corrected_at else ("checked", "")
        lines.append("%s,AutoSync,time.example,127.0.0.1,SNTP,%.7f,0.004,%s,%s," % (stamp, offset, action, amount))
    return "\r\n".join(lines) + "\r\n"


def read_bmp(path):
    """(width, height, pixel(x, y) -> (r, g, b)) of a 32-bit bottom-up .bmp."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)

    def pixel(x, y):
        at = offset + ((height - 1 - y) * width + x) * 4
        b, g, r = data[at], data[at + 1], data[at + 2]
        return (r, g, b)
    return width, height, pixel


def blobs(width, height, pixel, colour):
    """Centres of the connected areas of one colour, left to right."""
    seen, found = set(), []
    for y in range(height):
        for x in range(width):
            if (x, y) in seen or pixel(x, y) != colour:
                continue
            stack, area = [(x, y)], []
            seen.add((x, y))
            while stack:
                px, py = stack.pop()
                area.append((px, py))
                for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if 0 <= nx < width and 0 <= ny < height and (nx, ny) not in seen and pixel(nx, ny) == colour:
                        seen.add((nx, ny))
                        stack.append((nx, ny))
            found.append((sum(p[0] for p in area) / len(area), sum(p[1] for p in area) / len(area), len(area)))
    return sorted(found)


@scenario(name="history_window_drawn_96", dpi_value=96)
@scenario(name="history_window_drawn_144", dpi_value=144)
def history_window_drawn(s, dpi_value):
    """The History window opened from the tray menu, drawn into a memory bitmap: a point per reading, placed in proportion to its time and offset, the zero line where zero falls, the correction marked; a screenshot to look at."""
    if dpi_value != 96:
        dpi.set_dpi(s, dpi_value)
    offsets = [0.010, 0.030, -0.020, 0.040, 0.000, 0.020]
    now = datetime.now(timezone.utc)
    with open(s.path("dHistory.csv"), "wb") as f:
        f.write(fixture(now, offsets, corrected_at=3).encode())
    proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings())
    window = open_by_tray_menu(s, hwnd)
    s.require(window, "History in the tray menu opens the History window")
    s.check_equal(s.driver.get_text(window), "History", "its title comes from the strings file")
    time.sleep(1)
    bmp = s.path("history.bmp")
    r = s.driver.run("print-client", window, s.program_win + "history.bmp")
    s.require(r.ok, "the window draws itself into a memory bitmap (WM_PRINTCLIENT)", r.lines)
    width, height, pixel = read_bmp(bmp)
    points = [b for b in blobs(width, height, pixel, POINT) if b[2] >= 4]
    s.require(len(points) == len(offsets), "one point per reading", points)
    # Equal steps in time are equal steps across; the offsets' ratios hold down the plot.
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    steps = [b - a for a, b in zip(xs, xs[1:])]
    s.check(max(steps) - min(steps) <= 2, "readings an hour apart are evenly spaced across", steps)
    # The best line through (offset, y): pixels per second upwards, and where zero falls.
    n, mo, my = len(offsets), sum(offsets) / len(offsets), sum(ys) / len(ys)
    scale = -sum((o - mo) * (y - my) for o, y in zip(offsets, ys)) / sum((o - mo) ** 2 for o in offsets)
    zero_y = my + mo * scale
    s.check(scale > 0, "a larger offset is drawn higher")
    off = [abs(y - (zero_y - o * scale)) for y, o in zip(ys, offsets)]
    s.check(max(off) <= 1.0, "every point lies where its offset says", off)
    zero_rows = [y for y in range(height) if sum(1 for x in range(width) if pixel(x, y) == ZERO) > width // 2]
    s.check(any(abs(y - zero_y) <= 1.5 for y in zero_rows), "the zero line runs where zero falls",
            (zero_rows, zero_y))
    marks = [b for b in blobs(width, height, pixel, CORRECTION)]
    s.check(marks and all(abs(b[0] - xs[3]) <= dpi.scaled(s, dpi_value, 6) for b in marks),
            "the correction is marked at its reading", (marks, xs[3]))
    radius = max(p[2] for p in points) ** 0.5
    s.check(radius >= dpi.scaled(s, dpi_value, 5), "the points grow with the DPI", radius)
    s.check("ms" in (s.driver.get_text(window, NEWEST_TEXT) or ""), "the newest reading is named below",
            s.driver.get_text(window, NEWEST_TEXT))
    s.check((s.driver.get_text(window, DRIFT_TEXT) or "").startswith("Drift"), "the drift is told above",
            s.driver.get_text(window, DRIFT_TEXT))
    rect = s.driver.window_state(window).get("rect")
    s.check(rect and rect[2] >= dpi.scaled(s, dpi_value, 640), "the window is sized for the screen", rect)
    s.screenshot("history_window_%d" % dpi_value, window=window)
    sync_runs.exit_program(s, hwnd, proc)


# --- the file under faults ---------------------------------------------------------------------

@scenario(timeout=150)
def history_survives_kill_and_waits_for_hold(s):
    """A line torn by a kill in mid-append stays alone and every earlier line is read; a Check while another program holds the file waits and writes its line once it is let go; a kill of the program loses no line written."""
    now = datetime.now(timezone.utc)
    before = fixture(now, [0.01, 0.02], corrected_at=-1)
    torn = before + "2027-01-02T20:26:09.000Z,Check,time.exa"
    with open(s.path("dHistory.csv"), "wb") as f:
        f.write(torn.encode())
    with SntpServer("now", offset=0.2) as server:
        proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings())
        check_with_offset(s, hwnd, server, 0.2)
        data = open(s.path("dHistory.csv"), "rb").read().decode("latin-1")
        s.check(data.startswith(torn + "\r\n"), "the earlier lines and the torn one stay as they were")
        s.check_equal(len(readings(s)), 4, "the new reading starts a line of its own")
        s.check(readings(s)[-1][1] == "Check", "and is whole", readings(s)[-1])

        holder = faults.FileHolder(s, s.program_win + "dHistory.csv")
        s.require(holder.holding(), "another program holds dHistory.csv open", holder.said())
        server.offset = 0.3
        texts, done = sync_runs.watch(s, hwnd, sync_runs.STATUS, 20, until=sync_runs.CHECKED, click=sync_runs.CHECK)
        s.check(done, "a Check still shows its result while the file is held")
        time.sleep(0.5)
        s.check(holder.release(), "the other program lets the file go", holder.said())
        s.check(wait_until(lambda: len(readings(s)) == 5, 5, interval=0.1),
                "the Check's line waited for the file and is written")
        s.check(abs(float(readings(s)[-1][5]) - 0.3) < 0.005, "with its offset", readings(s)[-1])

        written = open(s.path("dHistory.csv"), "rb").read()
        proc.kill()
        proc.wait(timeout=10)
    s.check_equal(open(s.path("dHistory.csv"), "rb").read(), written, "a kill of the program loses no line written")
    with SntpServer("now", offset=-0.1) as server:
        proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings())
        check_with_offset(s, hwnd, server, -0.1)
        sync_runs.exit_program(s, hwnd, proc)
    data = open(s.path("dHistory.csv"), "rb").read().decode("latin-1")
    s.check(data.startswith(written.decode("latin-1")) and data.count(HEADER) == 1,
            "the next run appends after them, under the one header")


# --- a measurement, run by bench/history_window.py, never as a test ----------------------------

def history_of(count, now):
    """count readings a minute apart ending now, offsets wandering within 50 ms, a correction every 500."""
    lines = [HEADER]
    for i in range(count):
        when = now - timedelta(minutes=count - i)
        stamp = when.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (when.microsecond // 1000)
        offset = 0.05 * ((i * 7919) % 1000) / 1000 - 0.025
        action, amount = ("corrected", "%.7f" % offset) if i % 500 == 499 else ("checked", "")
        lines.append("%s,AutoCheck,time.example.org,192.0.2.10,SNTP,%.7f,0.012,%s,%s," % (stamp, offset, action, amount))
    return "\r\n".join(lines) + "\r\n"


@demo_scenario("history_window_open")
def history_window_open(s):
    """Milliseconds to open the History window until painted, and to draw it, with no history and with 20,000 readings."""
    runs = int(os.environ.get("ZENTICK_HISTORY_RUNS", "5"))
    figures = {}
    proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings())
    for name, count in (("empty", 0), ("full", 20000)):
        with open(s.path("dHistory.csv"), "wb") as f:
            f.write(history_of(count, datetime.now(timezone.utc)).encode())
        opened, drawn = [], []
        for _ in range(runs):
            r = s.driver.run("open-timed", hwnd, WM_SYSCOMMAND, CMD_HISTORY, HISTORY_CLASS)
            s.check(r.ok, "the window opens", r.lines)
            if not r.ok:
                continue
            f = fields(r.lines[0])
            opened.append(float(f["painted_ms"]))
            p = s.driver.run("print-client", f["window"], s.program_win + "history.bmp")
            if p.ok:
                drawn.append(float(fields(p.lines[0])["draw_ms"]))
            if count and len(opened) == 1:
                s.screenshot("history_window_%d" % count, window=f["window"])
            s.driver.close(f["window"])
            s.driver.wait_gone(f["window"], 5000)
        figures[name] = {"open_ms": opened, "draw_ms": drawn}
    sync_runs.exit_program(s, hwnd, proc)
    with open(os.path.join(s.artifacts, "history_window.json"), "w") as out:
        json.dump(figures, out)


# --- the drift, the quick run ------------------------------------------------------------------

@scenario()
def history_drift_shown(s):
    """Ten readings an hour apart of a clock 10 ppm slow: the History window and the tray icon's tip say it loses 864 ms a day."""
    offsets = [0.036 * i for i in range(10)]
    with open(s.path("dHistory.csv"), "wb") as f:
        f.write(fixture(datetime.now(timezone.utc), offsets, corrected_at=-1).encode())
    proc, hwnd = sync_runs.start(s, sync_runs.sntp_settings())
    window = open_by_system_menu(s, hwnd)
    s.require(window, "the History window opens")
    s.check_equal(s.driver.get_text(window, DRIFT_TEXT), "Drift: the clock loses 864 ms a day (-10.00 \xb1 0.00 ppm)",
                  "the drift above the chart")
    s.driver.close(window)
    s.require(s.driver.run("send", hwnd, WM_SYSCOMMAND, 0xF020, 0, "--post").ok, "the window is minimised to the tray")
    s.require(wait_until(lambda: s.driver.window_state(hwnd).get("visible") == 0, 5, interval=0.2), "and hidden")
    s.driver.run("send", hwnd, 1029, 0, 0x0200)  # a mouse move over the icon refreshes its tip
    s.check(wait_until(lambda: any("\r\nDrift -864 ms a day" in t for t in window_tips(s)), 5, interval=0.3),
            "the tray tip adds the drift on a line of its own", window_tips(s))
    sync_runs.exit_program(s, hwnd, proc)


def window_tips(s):
    return [fields(line)["text"] for line in s.driver.run("tray-tips").lines if line.startswith("tip ")]


@scenario()
def history_of_quick_runs(s):
    """"/q" against a server 0.2 s ahead corrects the clock (under Wine a change that small does nothing) and leaves a "/q" line with the correction; 3 s ahead, the refused change is a failed line that keeps the offset found."""
    s.write_settings(sync_runs.sntp_settings())
    sync_runs.write_servers(s, [sync_runs.GOOD])
    codes = []
    for offset in (0.2, 3.0):
        with SntpServer("now", offset=offset):
            rc, _ = s.run_zentick("/q", timeout=60)
            codes.append(rc)
    # Wine takes no gradual correction and says so at once: "/q", which has
    # no later reading to find it out by, steps rather than wait for a slew
    # that never happens.
    s.check(codes[0] == 0, "the first quick run ended by itself, corrected", codes)
    log = s.log_lines()
    s.check(sum("The system ignored gradual correction: steps now" in line for line in log) == 1,
            "it said once that the system ignored the gradual correction", log[-12:])
    rows = readings(s)
    s.require(len(rows) == 2, "one line per quick run", rows)
    s.check_equal([r[1] for r in rows], ["/q", "/q"], "named \"/q\"")
    s.check(rows[0][7] == "corrected" and abs(float(rows[0][8]) - 0.2) < 0.005 and abs(float(rows[0][5]) - 0.2) < 0.005,
            "the first corrected the clock by the offset found", rows[0])
    s.check(rows[1][7] == "failed" and abs(float(rows[1][5]) - 3.0) < 0.005 and rows[1][9] != "",
            "the refused change: failed, with the offset found and why", rows[1])
