"""The Options sheet's System and Misc side end to end: numbers clamped on
commit, the date range's Reset, the internal time server switched from the
Misc page, the reset of all settings and the strings file, and the service
buttons of the System page."""

import datetime
import os
import time

from e2elib import ROOT, fields, scenario
from peers import listening
from sandbox import wait_until
from settings_file import FILETIME_1601, Settings
from scenarios._options_driving import Options, time_server_answers
from scenarios._options_sheet import AUTO_PAGE, MISC_PAGE, SERVERS_PAGE, SYSTEM_PAGE

PAGE_NAMES = {SERVERS_PAGE: "Servers", AUTO_PAGE: "Auto", SYSTEM_PAGE: "System", MISC_PAGE: "Misc"}


def moment(ft):
    """The naive date and time a FILETIME holds (no zone arithmetic, as the pickers show it)."""
    return FILETIME_1601 + datetime.timedelta(microseconds=ft // 10)


def picker_moment(control):
    text = control.get("date", "none")
    return None if text in ("none", "?") else datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def near(a, b, seconds):
    return a is not None and b is not None and abs((a - b).total_seconds()) <= seconds


# Rounds of typed (or pasted) numbers, each closed with OK: (page, edit,
# how, text, field, stored). The edit keeps showing the text while the
# sheet stays open; the next opening shows what was stored.
CLAMP_ROUNDS = [
    [(AUTO_PAGE, 1018, "type", "150", "autoSyncEvery", 99),
     (AUTO_PAGE, 1033, "type", "", "autoCheckEvery", 1),
     (SYSTEM_PAGE, 1102, "type", "3", "syncTimeout", 5),
     (SYSTEM_PAGE, 1003, "type", "120", "offsetAmount", 99)],
    [(AUTO_PAGE, 1018, "type", "", "autoSyncEvery", 1),
     (AUTO_PAGE, 1033, "type", "0", "autoCheckEvery", 1),
     (SYSTEM_PAGE, 1102, "type", "150", "syncTimeout", 99),
     (SYSTEM_PAGE, 1003, "type", "", "offsetAmount", 0)],
    [(AUTO_PAGE, 1018, "type", "99", "autoSyncEvery", 99),
     (AUTO_PAGE, 1033, "type", "1", "autoCheckEvery", 1),
     (SYSTEM_PAGE, 1102, "type", "", "syncTimeout", 5),
     (SYSTEM_PAGE, 1003, "paste", "-7", "offsetAmount", 99)],
]


@scenario(timeout=150)
def options_number_clamps(s):
    """AutoSync and AutoCheck counts 1..99, the time-out 5..99 seconds, the
    offset 0..99 (a pasted negative number 99): clamped in dSync.dat after
    OK, while the edits keep showing what was typed."""
    settings = Settings.defaults()
    for name, value in {"autoSyncEnabled": 1, "autoSyncUnit": 2, "autoCheckEnabled": 1, "autoCheckUnit": 2}.items():
        settings[name] = value  # the counts can be typed only while their functions are on
    o = Options(s, settings)
    stored = {}
    for number, cases in enumerate(CLAMP_ROUNDS, 1):
        o.open()
        pages = sorted({case[0] for case in cases})
        for index in pages:
            o.page(index)
            shown = o.state(index)
            for page, edit, how, text, name, value in cases:
                if page != index:
                    continue
                if name in stored:
                    s.check_equal(shown[edit].text, str(stored[name]),
                                  "round %d: %d shows the %s stored before" % (number, edit, name))
                if how == "paste":
                    s.check_equal(o.paste(index, edit, text), text,
                                  "round %d: %r is pasted into %d" % (number, text, edit))
                else:
                    o.type(index, edit, text)
        # Every page has been left once: all are committed. Their edits still show the texts.
        for index in pages:
            o.page(index)
            shown = o.state(index)
            for page, edit, how, text, name, value in cases:
                if page == index:
                    s.check_equal(shown[edit].text, text, "round %d: after the commit %d still shows %r" %
                                  (number, edit, text))
        o.ok()
        saved = o.saved()
        for page, edit, how, text, name, value in cases:
            s.check_equal(saved[name], value, "round %d: %r in %d stores %s = %d" % (number, text, edit, name, value))
            stored[name] = value
    o.exit()
    saved = o.saved()
    s.check_equal({name: saved[name] for name in stored}, stored, "Exit saves the last round's values")


@scenario(timeout=120)
def options_date_range_reset(s):
    """The range Reset shows about a month before and a year after today in
    the pickers and stores them at once, so Cancel keeps them."""
    settings = Settings.defaults()
    settings["rangeLow"] = 0x01C0_8000_0000_0000
    settings["rangeHigh"] = 0x01C1_8000_0000_0000
    o = Options(s, settings)
    o.open()
    o.page(SYSTEM_PAGE)
    page = o.state(SYSTEM_PAGE)
    stored = tuple(moment(settings[name]).replace(microsecond=0) for name in ("rangeLow", "rangeHigh"))
    s.check_equal((picker_moment(page[1011]), picker_moment(page[1023])), stored, "the pickers show the stored range")
    page = o.state(SYSTEM_PAGE, click=1031)
    expected = Settings()
    expected.reset_date_range(datetime.datetime.now())
    low, high = picker_moment(page[1011]), picker_moment(page[1023])
    today = datetime.datetime.now()
    s.check(near(low, today - datetime.timedelta(days=30.4), 86400), "the low end is about a month ago", low)
    s.check(near(high, today + datetime.timedelta(days=365.0), 86400), "the high end is about a year ahead", high)
    s.check(near(low, moment(expected["rangeLow"]), 120) and near(high, moment(expected["rangeHigh"]), 120),
            "both ends are now moved by the program's amounts", (low, high))
    s.screenshot("options_system_range_reset")
    o.cancel()
    saved = o.saved()
    kept = moment(saved["rangeLow"]), moment(saved["rangeHigh"])
    s.check(near(kept[0], low, 1) and near(kept[1], high, 1), "Cancel keeps the range the Reset stored", kept)
    o.exit()


def serving(s, when):
    """The internal time server answers a client with the time of this clock."""
    s.check(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 5, interval=0.2), when + ": port 37 is listened on")
    served = time_server_answers()
    s.check(served is not None and abs(served - time.time()) < 3, when + ": a client reads 4 bytes of the time",
            served)


def not_serving(s, when):
    s.check(wait_until(lambda: not listening("tcp", 37, "0.0.0.0"), 5, interval=0.2), when + ": port 37 is free")
    s.check_equal(time_server_answers(timeout=2), None, when + ": nobody answers on port 37")


TIME_SERVER_CLICKS = [(True, "ticked"), (False, "unticked"), (True, "ticked again")]


@scenario(timeout=120)
def options_time_server_switch(s):
    """Ticking Server on the Misc page starts the internal time server before
    OK, unticking it frees the port; Cancel does not undo the last tick."""
    o = Options(s)
    not_serving(s, "at the start")
    o.open()
    o.page(MISC_PAGE)
    for on, when in TIME_SERVER_CLICKS:
        o.click(MISC_PAGE, 1038)
        (serving if on else not_serving)(s, when)
    o.cancel()
    serving(s, "after Cancel")
    s.check_equal(o.saved()["timeServerEnabled"], 1, "the time server is saved as on")
    o.exit()
    not_serving(s, "after Exit")


# (field, value before the reset, default, page, control, how the page shows it)
RESET_FIELDS = [
    ("serverSource", 2, 0, SERVERS_PAGE, 1035, "radio"),
    ("manualA", "10.0.0.1", "129.6.15.28", SERVERS_PAGE, 1007, "text"),
    ("manualB", "10.0.0.2", "129.6.15.29", SERVERS_PAGE, 1008, "text"),
    ("defaultServerOnly", 1, 0, SERVERS_PAGE, 1004, "check"),
    ("protocol", 0, 2, SERVERS_PAGE, 1013, "sel"),
    ("autoSyncEnabled", 1, 0, AUTO_PAGE, 1016, "check"),
    ("autoSyncEvery", 5, 4, AUTO_PAGE, 1018, "text"),
    ("autoSyncUnit", 2, 1, AUTO_PAGE, 1017, "sel"),
    ("autoCheckEnabled", 1, 0, AUTO_PAGE, 1029, "check"),
    ("autoCheckEvery", 6, 4, AUTO_PAGE, 1033, "text"),
    ("autoCheckUnit", 2, 1, AUTO_PAGE, 1041, "sel"),
    ("rangeEnabled", 0, 1, SYSTEM_PAGE, 1030, "check"),
    ("rangeAutoReset", 0, 1, SYSTEM_PAGE, 1050, "check"),
    ("syncTimeout", 33, 15, SYSTEM_PAGE, 1102, "text"),
    ("offsetSubtract", 1, 0, SYSTEM_PAGE, 1002, "sel"),
    ("offsetAmount", 7, 0, SYSTEM_PAGE, 1003, "text"),
    ("offsetUnit", 2, 1, SYSTEM_PAGE, 1101, "sel"),
    ("onWindowsStart", 1, 0, SYSTEM_PAGE, 1020, "sel"),
    ("noLog", 1, 0, MISC_PAGE, 1001, "check"),
    ("logSyncs", 0, 1, MISC_PAGE, 1043, "check"),
    ("logChecks", 1, 0, MISC_PAGE, 1046, "check"),
    ("logErrors", 0, 1, MISC_PAGE, 1044, "check"),
    ("logServer", 0, 1, MISC_PAGE, 1045, "check"),
    ("logOldTime", 1, 0, MISC_PAGE, 1049, "check"),
    ("logResponse", 0, 1, MISC_PAGE, 1048, "check"),
    ("logCorrection", 0, 1, MISC_PAGE, 1047, "check"),
    ("minorOnly", 1, 0, MISC_PAGE, 1039, "check"),
    ("useTray", 0, 1, MISC_PAGE, 1019, "check"),
    ("onTop", 1, 0, MISC_PAGE, 1015, "check"),
    ("timeServerEnabled", 1, 0, MISC_PAGE, 1038, "check"),
    ("averageMode", 1, 0, MISC_PAGE, 1014, "check"),
]
RADIOS = [1035, 1036, 1037]
STRINGS = os.path.join(ROOT, "resources", "Strings.txt")
OWN_QUESTION = b"Reset every setting to its default now?"


def shown_value(controls, control_id, how):
    if how == "radio":
        checked = [i for i, r in enumerate(RADIOS) if controls[r].checked]
        return checked[0] if len(checked) == 1 else checked
    c = controls[control_id]
    return {"check": lambda: int(c.checked), "sel": lambda: c.selection, "text": lambda: c.text}[how]()


def check_pages(s, o, which, first=MISC_PAGE):
    """Every page shows, for every field of the table, the value before the reset or its default."""
    column = 1 if which == "before" else 2
    for index in [first] + [i for i in PAGE_NAMES if i != first]:
        o.page(index)
        controls = o.state(index)
        wrong = [(row[0], shown_value(controls, row[4], row[5]), row[column])
                 for row in RESET_FIELDS if row[3] == index and
                 shown_value(controls, row[4], row[5]) != (str(row[column]) if row[5] == "text" else row[column])]
        s.check_equal(wrong, [], "the %s page shows the values %s (field, shown, expected)" %
                      (PAGE_NAMES[index], "as they were" if which == "before" else "of the defaults"))
        if index == SYSTEM_PAGE and which == "defaults":
            low, high = picker_moment(controls[1011]), picker_moment(controls[1023])
            today = datetime.datetime.now()
            s.check(near(low, today - datetime.timedelta(days=30.4), 86400) and
                    near(high, today + datetime.timedelta(days=365.0), 86400),
                    "the System page shows the default range", (low, high))


def ask_reset(s, o, answer):
    s.require(o.post_click(MISC_PAGE, 7), "Reset is clicked")
    box, controls = o.confirm_box()
    s.require(box, "the confirmation box shows")
    s.driver.click(box, answer)
    s.require(s.driver.wait_gone(box, 5000), "the box closes")
    return controls


@scenario(timeout=180)
def options_reset_all(s):
    """Reset on the Misc page: answered no, every page, the time server, the
    scheduler and Strings.txt stay as they were; answered yes, every open
    page shows the defaults at once, the time server and the Auto scheduler
    stop, Strings.txt is the built-in default again, and OK saves the defaults."""
    with open(STRINGS, "rb") as source:
        default_strings = source.read()
    s.require(b"\r\nReset to default all settings?\r\n" in default_strings, "the default strings hold the question")
    own_strings = default_strings.replace(b"\r\nReset to default all settings?\r\n", b"\r\n" + OWN_QUESTION + b"\r\n")
    settings = Settings.defaults()
    for field, before, *_ in RESET_FIELDS:
        settings[field] = before
    o = Options(s, settings, files={"Strings.txt": own_strings})
    serving(s, "before the reset")
    s.check_equal(o.scheduler_armed(), True, "AutoSync and AutoCheck arm the scheduler")
    o.open()
    for index in PAGE_NAMES:
        o.page(index)  # every page made, so every one would show the reset

    o.page(MISC_PAGE)
    controls = ask_reset(s, o, 2)
    s.check_equal(controls[1601].text, OWN_QUESTION.decode(), "the question comes from the program's Strings.txt")
    check_pages(s, o, "before")
    with open(s.path("Strings.txt"), "rb") as source:
        s.check(source.read() == own_strings, "answered no, Strings.txt is unchanged")
    serving(s, "answered no")
    s.check_equal(o.scheduler_armed(), True, "answered no, the scheduler stays armed")

    o.page(MISC_PAGE)
    ask_reset(s, o, 1)
    check_pages(s, o, "defaults")
    with open(s.path("Strings.txt"), "rb") as source:
        s.check(source.read() == default_strings, "answered yes, Strings.txt is the built-in default, byte for byte")
    not_serving(s, "answered yes")
    s.check_equal(o.scheduler_armed(), False, "answered yes, the scheduler is disarmed")
    o.page(MISC_PAGE)
    controls = ask_reset(s, o, 2)
    s.check_equal(controls[1601].text, OWN_QUESTION.decode(), "the texts on screen stay those loaded at the start")
    o.ok()
    saved = o.saved()
    s.check_equal([(f, saved[f]) for f, _, default, *_ in RESET_FIELDS if saved[f] != default], [],
                  "after OK dSync.dat holds the defaults (fields that differ)")
    expected = Settings()
    expected.reset_date_range(datetime.datetime.now())
    s.check(near(moment(saved["rangeLow"]), moment(expected["rangeLow"]), 300) and
            near(moment(saved["rangeHigh"]), moment(expected["rangeHigh"]), 300), "and the default date range")
    o.exit()


SERVICE = "zentick"
STOPPED, RUNNING = 1, 4
SERVICE_CONFIG = {
    "type": "16",  # own process
    "start": "2",  # automatic
    "error": "1",  # normal
    "path": '"C:\\zentick\\Zentick.exe" /x',
    "account": "LocalSystem",
    "display": "Zentick Internet Time Synchronisation",
    "description": "Corrects time and provides a TIME server",
}
INSTALL_TIP, REMOVE_TIP = "Install Zentick as a service", "Uninstall the Zentick service"
RUN_TIP, STOP_TIP = "Run the Zentick service", "Stop the Zentick service"
# (button clicked, the state the service is in then, 1051's caption and
# tooltip, 1052's caption, whether it is enabled, its tooltip)
SERVICE_STEPS = [
    (None, None, "Install", INSTALL_TIP, "Run", False, None),
    (1051, STOPPED, "Remove", REMOVE_TIP, "Run", True, RUN_TIP),
    (1052, RUNNING, "Remove", REMOVE_TIP, "Stop", True, STOP_TIP),
    (1052, STOPPED, "Remove", REMOVE_TIP, "Run", True, RUN_TIP),
    (1052, RUNNING, "Remove", REMOVE_TIP, "Stop", True, STOP_TIP),
    (1051, None, "Install", INSTALL_TIP, "Run", False, None),  # removed while it runs
]


def service_state(s):
    r = s.driver.run("service-status", SERVICE)
    return int(fields(r.first)["state"]) if r.ok else None


@scenario(timeout=180)
def options_service_buttons(s):
    """Install, Run, Stop, Run and Remove from the System page: a click
    disables both buttons, a second later they show the service's new state
    with their tooltips; Install creates the service as configured."""
    o = Options(s)
    o.open()
    o.page(SYSTEM_PAGE)
    shot = False
    for clicked, state, install, install_tip, run, run_enabled, run_tip in SERVICE_STEPS:
        when = "as the page opens" if clicked is None else "after %s" % ("Install/Remove" if clicked == 1051 else
                                                                            "Run/Stop")
        if clicked is not None:
            at_once = o.state(SYSTEM_PAGE, click=clicked)
            s.check_equal((at_once[1051].enabled, at_once[1052].enabled), (False, False),
                          when + ": both buttons are disabled at once")
            s.check(wait_until(lambda: o.control(SYSTEM_PAGE, 1051).enabled, 10, interval=0.3),
                    when + ": a moment later the buttons are back")
            s.check(wait_until(lambda: service_state(s) == state, 15, interval=0.3),
                    when + ": the service is %s" % {None: "gone", STOPPED: "stopped", RUNNING: "running"}[state],
                    service_state(s))
        else:
            s.check_equal(service_state(s), None, when + ": no service is installed")
        page = o.state(SYSTEM_PAGE, tips=True)
        s.check_equal((page[1051].text, page[1051].get("tip")), (install, install_tip), when + ": 1051")
        s.check_equal((page[1052].text, page[1052].enabled), (run, run_enabled), when + ": 1052")
        if run_tip:
            s.check_equal(page[1052].get("tip"), run_tip, when + ": 1052's tooltip")
        if clicked == 1051 and state == STOPPED:
            config = fields(s.driver.run("service-config", SERVICE).first)
            s.check_equal({k: config.get(k) for k in SERVICE_CONFIG}, SERVICE_CONFIG, "the installed service")
        if state == RUNNING and not shot:
            shot = True
            s.screenshot("options_system_service_running")
    o.cancel()
    o.exit()
