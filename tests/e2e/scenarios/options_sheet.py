"""The Options sheet end to end: its frame and four pages, the enabling rules
of every page, Cancel against committed clicks, what OK leaves in dSync.dat,
the Auto scheduler armed from the Auto page, the server list, and the
answers of the confirmation box."""

import datetime

from e2elib import scenario
from sandbox import wait_until
from settings_file import Settings, filetime
from scenarios._options_driving import Options, read_dialog
from scenarios._options_sheet import AUTO_PAGE, MISC_PAGE, OPTIONS_COMMAND, SERVERS_PAGE, SYSTEM_PAGE

PAGE_NAMES = {SERVERS_PAGE: "servers", AUTO_PAGE: "auto", SYSTEM_PAGE: "system", MISC_PAGE: "misc"}
APPLY_BUTTON = 0x3021
WS_SYSMENU = 0x00080000
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

# A few captions and tooltips of each page: (id, caption, tooltip).
PAGE_TEXTS = {
    SERVERS_PAGE: [(1035, "Use List", "Uses the internal list of servers for syncing. This is the default setting"),
                   (1037, "Manual B", "Use a manually selected IP address"),
                   (1013, None, "What 'language' Zentick talks to the time server with. RFC-2030 is the better "
                                "protocol"),
                   (1028, "Scan", "Check response time of all servers in list")],
    AUTO_PAGE: [(1016, "AutoSync every ", "Makes Zentick periodically set the time"),
                (1201, "AutoSync", None),
                (1042, "Reset", "Make the AutoCheck time an offset of now")],
    SYSTEM_PAGE: [(1030, "Enable", "If enabled Zentick will only accept server replies in the set time range"),
                  (1102, "15", "How long Zentick will wait for a respose"),
                  (1051, "Install", "Install Zentick as a service"),
                  (1052, "Run", None)],
    MISC_PAGE: [(1001, "No Log", "Disable all logging"),
                (1038, "Server", "Activate Zentick's internal time server"),
                (7, "Reset", "Restore default settings"),
                (6, "Help", "Shows the ReadMe"),
                (1350, "Correct small differences gradually", "Slew small automatic corrections, keep the rate")],
}


@scenario(timeout=120)
def options_sheet_pages(s):
    """The sheet: caption, four tabs in order, OK and Cancel without Apply;
    each page with its texts and tooltips (screenshots); Options again while
    it is open opens nothing, after it closed it opens again."""
    o = Options(s)
    sheet = o.open()
    tabs = [line.split("text=", 1)[1].strip('"') for line in s.driver.run("tab-titles", sheet).lines
            if line.startswith("tab ")]
    s.check_equal(tabs, ["Servers", "Auto", "System", "Misc"], "the four tabs in order")
    frame = read_dialog(s, sheet)
    buttons = sorted(c.text for c in frame.values() if c.get("class") == "Button" and c.get("visible") == "1")
    s.check_equal(buttons, ["Cancel", "OK"], "OK and Cancel are the sheet's buttons")
    s.check(frame.get(APPLY_BUTTON, {}).get("visible") != "1", "no Apply button is shown")

    for index, name in PAGE_NAMES.items():
        o.page(index)
        controls = o.state(index, tips=True)
        for control_id, caption, tip in PAGE_TEXTS[index]:
            c = controls.get(control_id, {})
            if caption is not None:
                s.check_equal(c.get("text"), caption, "%s page: the caption of %d" % (name, control_id))
            if tip is not None:
                s.check_equal(c.get("tip"), tip, "%s page: the tooltip of %d" % (name, control_id))
        s.screenshot("options_" + name)

    s.driver.command(o.main, OPTIONS_COMMAND)
    s.check(not wait_until(lambda: o.sheets() != [sheet], 2, interval=0.3),
            "Options while the sheet is open opens nothing", o.sheets())
    o.cancel()
    o.open()
    s.check_equal(len(o.sheets()), 1, "after it closed, Options opens the sheet again")
    o.cancel()
    o.exit()


LIST_CONTROLS = [1004, 1022, 1027, 1028, 1034]
AUTOSYNC_CONTROLS, AUTOCHECK_CONTROLS = [1009, 1017, 1018], [1033, 1041, 1042]
RANGE_CONTROLS = [1011, 1023, 1031, 1050]
LOG_DETAILS = [1043, 1044, 1045, 1046, 1047, 1048, 1049]

# (page, the box or radio clicked (None: as the page opens), enabled, disabled)
ENABLING = [
    (SERVERS_PAGE, None, LIST_CONTROLS + [1013], [1007, 1008]),
    (SERVERS_PAGE, 1036, [1007, 1013], [1008] + LIST_CONTROLS),
    (SERVERS_PAGE, 1037, [1008, 1013], [1007] + LIST_CONTROLS),
    (SERVERS_PAGE, 1035, LIST_CONTROLS + [1013], [1007, 1008]),
    (AUTO_PAGE, None, [1016, 1029, 1010, 1040], AUTOSYNC_CONTROLS + AUTOCHECK_CONTROLS),
    (AUTO_PAGE, 1016, AUTOSYNC_CONTROLS, AUTOCHECK_CONTROLS),
    (AUTO_PAGE, 1029, AUTOSYNC_CONTROLS + AUTOCHECK_CONTROLS, []),
    (AUTO_PAGE, 1016, AUTOCHECK_CONTROLS, AUTOSYNC_CONTROLS),
    (AUTO_PAGE, 1029, [1010, 1040], AUTOSYNC_CONTROLS + AUTOCHECK_CONTROLS),
    (SYSTEM_PAGE, None, RANGE_CONTROLS + [1030, 1102, 1003], []),
    (SYSTEM_PAGE, 1030, [1030, 1102, 1003, 1051], RANGE_CONTROLS),
    (SYSTEM_PAGE, 1030, RANGE_CONTROLS, []),
    (MISC_PAGE, None, LOG_DETAILS + [1001, 1019, 1026], []),
    (MISC_PAGE, 1001, [1001, 1012, 1019, 1026], LOG_DETAILS),
    (MISC_PAGE, 1001, LOG_DETAILS, []),
    (MISC_PAGE, 1019, [1019, 1038], [1026]),
    (MISC_PAGE, 1019, [1026], []),
]

RADIOS = [1035, 1036, 1037]


@scenario(timeout=120)
def options_enabling_rules(s):
    """Use List, Manual A and Manual B; AutoSync and AutoCheck; the date
    range's Enable; No Log; Tray and Resident: each click changes what is
    enabled at once."""
    o = Options(s)
    o.open()
    for index, clicked, enabled, disabled in ENABLING:
        o.page(index)
        controls = o.state(index, click=clicked)
        when = "%s page, %s" % (PAGE_NAMES[index],
                                "as it opens" if clicked is None else "after a click on %d" % clicked)
        s.check_equal(sorted(i for i in enabled if not controls[i].enabled), [], when + ": enabled")
        s.check_equal(sorted(i for i in disabled if controls[i].enabled), [], when + ": disabled")
        if clicked in RADIOS:
            s.check_equal([i for i in RADIOS if controls[i].checked], [clicked], when + ": the one radio checked")
    o.cancel()
    o.exit()


# Rounds of a user's steps, each ended by Cancel: ("type", page, id, text),
# ("click", page, id) or ("show", page); then the fields dSync.dat holds.
CANCEL_ROUNDS = [
    ([("show", AUTO_PAGE), ("type", AUTO_PAGE, 1018, "7"),
      ("show", SYSTEM_PAGE), ("type", SYSTEM_PAGE, 1102, "42"), ("click", SYSTEM_PAGE, 1030),
      ("type", SYSTEM_PAGE, 1003, "12"),
      ("show", MISC_PAGE), ("click", MISC_PAGE, 1014), ("click", MISC_PAGE, 1019), ("click", MISC_PAGE, 1015)],
     {"autoSyncEvery": 7,                       # left the page: committed
      "syncTimeout": 42, "rangeEnabled": 0,     # the click on Enable committed the page with the typed time-out
      "offsetAmount": 12,                       # typed after that click, committed when the page was left
      "averageMode": 1, "useTray": 0,           # the click on Tray committed Average with it
      "onTop": 0}),                             # ticked after the last commit of the page shown: discarded
    ([("show", AUTO_PAGE), ("click", AUTO_PAGE, 1016), ("type", AUTO_PAGE, 1033, "9"), ("type", AUTO_PAGE, 1018, "55")],
     {"autoSyncEnabled": 1,                     # the tick committed at once
      "autoCheckEvery": 4, "autoSyncEvery": 7}),  # typed afterwards on the page shown: discarded
]


def run_steps(o, steps):
    for step in steps:
        if step[0] == "show":
            o.page(step[1])
        elif step[0] == "type":
            o.type(*step[1:])
        else:
            o.click(*step[1:])


@scenario(timeout=120)
def options_cancel_keeps_committed(s):
    """Cancel drops only what the page shown has not committed: values of pages
    left earlier and pages committed by a click stay, and are saved."""
    o = Options(s)
    for number, (steps, expected) in enumerate(CANCEL_ROUNDS, 1):
        o.open()
        run_steps(o, steps)
        o.cancel()
        saved = o.saved()
        for name, value in expected.items():
            s.check_equal(saved[name], value, "round %d, after Cancel: %s" % (number, name))
    o.open()
    o.page(AUTO_PAGE)
    auto = o.state(AUTO_PAGE)
    s.check_equal((auto[1016].checked, auto[1018].text, auto[1033].text), (True, "7", "4"),
                  "opened again, the Auto page shows what was kept")
    o.cancel()
    o.exit()
    s.check_equal(o.saved()["autoSyncEvery"], 7, "the kept values are saved at the end too")


RANGE_LOW, RANGE_HIGH = datetime.datetime(2026, 1, 2, 3, 4, 5), datetime.datetime(2027, 6, 7, 8, 9, 10)

# One change of every kind of control on every page: (page, action, arguments).
EVERY_PAGE = [
    (SERVERS_PAGE, "click", 1004), (SERVERS_PAGE, "select", 1034, 2), (SERVERS_PAGE, "click", 1037),
    (SERVERS_PAGE, "address", 1007, "10.1.2.3"), (SERVERS_PAGE, "address", 1008, "127.0.0.9"),
    (SERVERS_PAGE, "select", 1013, 1),
    (AUTO_PAGE, "click", 1016), (AUTO_PAGE, "type", 1018, "12"), (AUTO_PAGE, "select", 1017, 0),
    (AUTO_PAGE, "click", 1029), (AUTO_PAGE, "type", 1033, "3"), (AUTO_PAGE, "select", 1041, 2),
    (SYSTEM_PAGE, "select", 1002, 1), (SYSTEM_PAGE, "type", 1003, "30"), (SYSTEM_PAGE, "select", 1101, 0),
    (SYSTEM_PAGE, "select", 1020, 1), (SYSTEM_PAGE, "select", 1032, 1), (SYSTEM_PAGE, "click", 1050),
    (SYSTEM_PAGE, "type", 1102, "25"),
    (SYSTEM_PAGE, "date", 1011, RANGE_LOW), (SYSTEM_PAGE, "date", 1023, RANGE_HIGH),
    (MISC_PAGE, "click", 1043), (MISC_PAGE, "click", 1046), (MISC_PAGE, "click", 1044), (MISC_PAGE, "click", 1045),
    (MISC_PAGE, "click", 1049), (MISC_PAGE, "click", 1048), (MISC_PAGE, "click", 1047), (MISC_PAGE, "click", 1039),
    (MISC_PAGE, "click", 1026), (MISC_PAGE, "click", 1021), (MISC_PAGE, "click", 1014), (MISC_PAGE, "click", 1015),
    (MISC_PAGE, "click", 1001),
]
EVERY_PAGE_SAVED = {
    "defaultServerOnly": 1, "serverIndex": 2, "serverSource": 2, "manualA": "10.1.2.3", "manualB": "127.0.0.9",
    "protocol": 1,
    "autoSyncEnabled": 1, "autoSyncEvery": 12, "autoSyncUnit": 0,
    "autoCheckEnabled": 1, "autoCheckEvery": 3, "autoCheckUnit": 2,
    "offsetSubtract": 1, "offsetAmount": 30, "offsetUnit": 0, "onWindowsStart": 1, "onProgramStart": 1,
    "rangeAutoReset": 0, "syncTimeout": 25, "rangeLow": filetime(RANGE_LOW), "rangeHigh": filetime(RANGE_HIGH),
    "logSyncs": 0, "logChecks": 1, "logErrors": 0, "logServer": 0, "logOldTime": 1, "logResponse": 0,
    "logCorrection": 0, "minorOnly": 1, "resident": 1, "startMinimised": 1, "averageMode": 1, "onTop": 1,
    "noLog": 1,
    "useTray": 1, "timeServerEnabled": 0, "rangeEnabled": 1,
}
SERVERS = b"# three servers\r\n127.0.0.1\r\n127.0.0.2\r\n127.0.0.3\r\n"


@scenario(timeout=150)
def options_ok_saves_every_page(s):
    """A change on every page, of every kind of control, then OK: dSync.dat
    holds them all, the window takes On Top, the Run key the start-up choice;
    Exit saves the same again."""
    o = Options(s, files={"ServFile.txt": SERVERS})
    o.open()
    shown = None
    for index, action, control_id, *value in EVERY_PAGE:
        if index != shown:
            o.page(index)
            shown = index
        ok = {"click": lambda: o.click(index, control_id),
              "select": lambda: o.select(index, control_id, value[0]),
              "address": lambda: o.address(index, control_id, value[0]),
              "type": lambda: o.type(index, control_id, value[0]),
              "date": lambda: o.set_date(index, control_id, value[0].strftime("%Y-%m-%d"),
                                         value[0].strftime("%H:%M:%S"))}[action]()
        s.require(ok, "%s page: %s %d" % (PAGE_NAMES[index], action, control_id))
    o.ok()
    saved = o.saved()
    for name, value in EVERY_PAGE_SAVED.items():
        s.check_equal(saved[name], value, "after OK: %s" % name)
    s.check_equal(s.driver.window_state(o.main).get("topmost"), 1, "On Top makes the main window topmost")
    s.check_equal(s.reg_query(RUN_KEY, "Zentick.exe"), '"C:\\zentick\\Zentick.exe"',
                  "Auto Start on Windows start writes the Run value")
    o.exit()
    again = o.saved()
    s.check_equal([n for n in EVERY_PAGE_SAVED if again[n] != saved[n]], [], "Exit saves the same values")


# (the click on the Auto page, armed afterwards, the countdown the status line shows)
AUTO_CLICKS = [
    (1016, True, "until AutoSync"),
    (1029, True, None),
    (1016, True, "until AutoCheck"),  # AutoSync off: armed again for AutoCheck alone
    (1029, False, None),
    (1016, True, "until AutoSync"),
]


@scenario(timeout=150)
def options_auto_arms_scheduler(s):
    """Ticking AutoSync arms the scheduler before OK (the tray menu offers
    "Reset Auto Timers", the status line counts down); AutoCheck alone keeps
    it armed, both off disarm it; Cancel keeps what the ticks committed."""
    settings = Settings.defaults()
    # One-minute periods: the countdown then names what it counts down to.
    for name in ("autoSyncEvery", "autoCheckEvery"):
        settings[name] = 1
    for name in ("autoSyncUnit", "autoCheckUnit"):
        settings[name] = 0
    o = Options(s, settings)
    s.check_equal(o.scheduler_armed(), False, "with AutoSync and AutoCheck off the scheduler is not armed")
    o.open()
    o.page(AUTO_PAGE)
    for number, (clicked, armed, countdown) in enumerate(AUTO_CLICKS, 1):
        o.click(AUTO_PAGE, clicked)
        s.check_equal(o.scheduler_armed(), armed, "click %d (on %d): armed" % (number, clicked))
        if countdown:
            s.check(wait_until(lambda: countdown in o.status_line(), 20, interval=0.5),
                    "click %d: the status line shows \"%s\"" % (number, countdown), o.status_line())
    o.cancel()
    s.check_equal(o.scheduler_armed(), True, "Cancel leaves the scheduler armed")
    saved = o.saved()
    s.check_equal((saved["autoSyncEnabled"], saved["autoCheckEnabled"]), (1, 0), "the ticks are saved after Cancel")
    o.exit()


@scenario(name="options_server_list_empty", servers=b"# no servers here\r\n", source=1, items=[])
@scenario(name="options_server_list_entries", servers=b"# servers\r\n127.0.0.5\r\n#off 127.0.0.6\r\n127.0.0.7\r\n",
          source=0, items=["127.0.0.5", "127.0.0.7"])
def options_server_list(s, servers, source, items):
    """The Servers page from the server list file: its entries in file order
    with the stored one selected; without entries, Manual A is chosen and the
    list controls are disabled."""
    settings = Settings.defaults()
    settings["serverIndex"] = 1
    o = Options(s, settings, files={"ServFile.txt": servers})
    o.open()
    o.page(SERVERS_PAGE)
    page = o.state(SERVERS_PAGE)
    s.check_equal([i for i in RADIOS if page[i].checked], [RADIOS[source]], "the source chosen")
    combo = page[1034]
    s.check_equal(int(combo["count"]), len(items), "the list's entries")
    s.check_equal(combo.get("item") if items else combo.selection, items[1] if items else -1,
                  "the stored entry is selected" if items else "nothing is selected")
    want_enabled = bool(items)
    s.check_equal([i for i in LIST_CONTROLS if page[i].enabled != want_enabled], [],
                  "the list controls are %s" % ("enabled" if items else "disabled"))
    s.check_equal((page[1007].enabled, page[1008].enabled), (not items, False), "the address fields")
    if not items:
        s.screenshot("options_servers_empty_list")
    o.cancel()
    s.check_equal(o.saved()["serverSource"], source, "the source saved")
    o.exit()


# (how the question is answered, whether that is yes)
CONFIRM_ANSWERS = [
    ("click", 2, False),
    ("key", "escape", False),
    ("key", "enter", True),
    ("key", "space", True),
    ("click", 1, True),
]
ON_TOP = 1015


@scenario(timeout=150)
def options_confirm_box_answers(s):
    """The Reset question: its texts, topmost without a close box; the no
    button and Esc answer no, Enter and Space (the yes button has the focus)
    and the yes button answer yes."""
    o = Options(s)
    o.open()
    o.page(MISC_PAGE)
    for number, (how, what, yes) in enumerate(CONFIRM_ANSWERS, 1):
        if not o.control(MISC_PAGE, ON_TOP).checked:
            o.click(MISC_PAGE, ON_TOP)  # a change of the page that a reset would undo
        s.require(o.post_click(MISC_PAGE, 7), "Reset is clicked")
        box, controls = o.confirm_box()
        s.require(box, "answer %d: the confirmation box shows" % number)
        if number == 1:
            s.check_equal((controls[1601].text, controls[1].text, controls[2].text),
                          ("Reset to default all settings?", "Yes, this is what I want.", "No, do not do this."),
                          "the question and its answers")
            state = s.driver.window_state(box)
            s.check_equal(state.get("topmost"), 1, "the box stays above other windows")
            s.check(not int(state.get("style", "0"), 16) & WS_SYSMENU, "the box has no close box", state.get("style"))
            s.screenshot("options_confirm_box")
        if how == "click":
            s.driver.click(box, what)
        else:
            s.driver.key(box, what)
        s.require(s.driver.wait_gone(box, 5000), "answer %d (%s %s) closes the box" % (number, how, what))
        s.check_equal(not o.control(MISC_PAGE, ON_TOP).checked, yes,
                      "answer %d (%s %s) is %s" % (number, how, what, "yes" if yes else "no"))
    o.cancel()
    o.exit()
