"""Deployment with the silent setup, as an admin rolls Zentick out: /SERVERS= and /SETTINGS= put a server
list and a settings file into the program folder, where the service and every user start from them until
a user saves their own; /SERVICE=1 installs and starts the service, /TIMESERVER=1 turns the time server on.
Bad options end the setup with exit code 3 before anything is installed."""

import os
import shutil

from e2elib import fields, scenario
from peers import Chronyd, listening
from sandbox import wait_until
from settings_file import Settings
from scenarios.release import (INSTALL_FOLDER, SETUP, UNINSTALL_KEY, appdata_folder, artifact, files_in, install,
                               run_setup, uninstall, unix)
from scenarios.service import RUNNING, data_folder, lines_ending, rdate, status, wait_state

STATUS, CHECK, EXIT, SERVER_NAME = 1000, 1, 2, 1032
CHECKED = "Time Checked, Difference found "
DEPLOY_FOLDER = "C:\\deploy\\"
EXIT_BAD_OPTION = 3


def list_entries(data):
    """The entries of a server list file's bytes, as Zentick reads them."""
    return [l for l in data.decode("latin-1").replace("\n", "").split("\r") if len(l) >= 3 and "#" not in l]


def deploy_file(s, name, data):
    path = unix(s, DEPLOY_FOLDER + name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return DEPLOY_FOLDER + name


def prepared_settings():
    """Settings as an admin saves them on one PC: SNTP, the list's first entry, a check at each start, checks
    logged, a time-out of 33 s (to tell this file from the defaults)."""
    values = Settings.defaults()
    values["protocol"] = 1
    values["serverSource"] = 0
    values["serverIndex"] = 0
    values["onProgramStart"] = 1
    values["logChecks"] = 1
    values["syncTimeout"] = 33
    return values


def check_against_chronyd(s):
    """Zentick started by the user, one Check: the status line's result and the server it names."""
    proc = s.start_zentick()
    main = s.main_window()
    s.require(main, "the main window of %sZentick.exe appears" % s.program_win)
    s.require(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith(("Ready", CHECKED)), 30,
                         interval=0.2), "the status line shows Ready", s.driver.get_text(main, STATUS))
    s.driver.click(main, CHECK)
    s.check(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith(CHECKED), 40, interval=0.2),
            "a Check against chronyd shows %r" % CHECKED, s.driver.get_text(main, STATUS))
    server = s.driver.get_text(main, SERVER_NAME)
    s.driver.command(main, EXIT)
    s.check(wait_until(lambda: proc.poll() is not None, 15), "Zentick ends on Exit")
    return server


@scenario(timeout=240)
def release_deploy_servers_settings_service(s):
    """setup /S /SERVERS=localhost,127.0.0.1,[::1] /SETTINGS=<prepared dSync.dat> /SERVICE=1 /TIMESERVER=1: the
    list and the settings (the time server on) in the program folder; the service installed, started, serving
    rdate, checking the list's first entry at its start, and writing no list or settings of its own; the user's
    Zentick checks the deployed list's first entry with the deployed settings, and saves them as its own; a
    user's own list then wins over the deployed one. The uninstall removes the deployed files too."""
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    prepared = prepared_settings()
    settings_path = deploy_file(s, "dSync.dat", prepared.file_bytes())
    servers = ["localhost", "127.0.0.1", "[::1]"]
    install(s, options=["/SERVERS=" + ",".join(servers), "/SETTINGS=" + settings_path, "/SERVICE=1",
                        "/TIMESERVER=1"], deployed=["ServFile.txt", "dSync.dat"])
    program = unix(s, INSTALL_FOLDER)
    with open(os.path.join(program, "ServFile.txt"), "rb") as f:
        s.check_equal(list_entries(f.read()), servers, "ServFile.txt in the program folder holds the servers given")
    deployed = Settings.read(os.path.join(program, "dSync.dat"))
    s.check_equal(deployed["timeServerEnabled"], 1, "the deployed settings have the time server on")
    expected = Settings(prepared.file_bytes()[8:])
    expected["timeServerEnabled"] = 1
    s.check(deployed.file_bytes() == expected.file_bytes(), "and are otherwise the prepared file, byte for byte")

    s.require(wait_state(s, RUNNING, 20), "the service is installed and runs", status(s))
    config = fields(s.driver.run("service-config", "zentick").first)
    s.check_equal((config.get("path"), config.get("start"), config.get("account"), config.get("description")),
                  ('"%sZentick.exe" /x' % INSTALL_FOLDER, "2", "LocalSystem", "Corrects time and provides a TIME server"),
                  "it runs the installed Zentick.exe /x as LocalSystem and starts automatically, as Zentick installs it")
    folder = data_folder(s)
    s.check(wait_until(lambda: lines_ending(s.log_lines(folder=folder), "Started Service, Server Active"), 15),
            'its start line says "Server Active": it read the deployed settings', s.log_lines(folder=folder))
    s.require(wait_until(lambda: listening("tcp", 37, "0.0.0.0"), 15), "the service listens on port 37")
    rc, off = rdate(s)
    s.check(rc == 0 and off is not None and abs(off) < 3, "rdate -p 127.0.0.1 gets the time from the service", off)
    s.check(wait_until(lambda: any("localhost" in l for l in s.log_lines(folder=folder)), 40),
            "its check at start asked the deployed list's first entry (localhost)", s.log_lines(folder=folder))
    s.check(not any(n in files_in(folder) for n in ("ServFile.txt", "dSync.dat")),
            "the service wrote no server list or settings of its own", files_in(folder))

    data = appdata_folder(s)
    s.check_equal(check_against_chronyd(s), "localhost", "the user's Zentick checks the deployed list's first entry")
    own = os.path.join(data, "dSync.dat")
    s.require(os.path.exists(own), "at its exit it saves the settings as the user's own")
    s.check_equal(Settings.read(own)["syncTimeout"], 33, "which are the deployed ones")
    s.check(not os.path.exists(os.path.join(data, "ServFile.txt")), "the user has no list of their own yet")

    with open(os.path.join(data, "ServFile.txt"), "wb") as f:
        f.write(b"127.0.0.1\r\n")
    s.check_equal(check_against_chronyd(s), "127.0.0.1", "a user's own list wins over the deployed one")

    uninstall(s)
    s.check(not os.path.exists(program), "the uninstall removes the deployed list and settings with the program")


@scenario(timeout=200)
def release_deploy_options_checked(s):
    """Every bad option ends the setup with exit code 3 and installs nothing: an empty /SERVERS=, a server with
    a space, a comment sign, a quote or an empty entry, an nts:// entry (cut at its "/"), a /SETTINGS= file that is missing, a folder, or not a
    settings file, /SERVICE=2, /TIMESERVER=yes. /TIMESERVER=1 alone puts the defaults with the time server on
    into the program folder, and the user's Zentick starts from them."""
    not_settings = deploy_file(s, "notes.txt", b"SYNC1400 but no settings file\r\n")
    short = deploy_file(s, "short.dat", Settings.defaults().file_bytes()[:300])
    os.makedirs(unix(s, DEPLOY_FOLDER + "folder.dat"), exist_ok=True)
    setup = artifact(s, SETUP)
    bad = ["/SERVERS=", "/SERVERS=time.example.org,with space", "/SERVERS=a.example#comment",
           '/SERVERS=a.example,b"c.example', "/SERVERS=a.example,,b.example", "/SERVERS=a.example,",
           "/SERVERS=a.example,nts://b.example",
           "/SETTINGS=C:\\deploy\\missing.dat", "/SETTINGS=" + DEPLOY_FOLDER + "folder.dat",
           "/SETTINGS=" + not_settings, "/SETTINGS=" + short, "/SERVICE=2", "/TIMESERVER=yes"]
    results = {option: run_setup(s, setup, option) for option in bad}
    s.check_equal(results, {option: EXIT_BAD_OPTION for option in bad}, "each bad option ends the setup with 3")
    s.check(not os.path.exists(unix(s, INSTALL_FOLDER)), "nothing was installed", files_in(unix(s, INSTALL_FOLDER)))
    s.check_equal(s.reg_query(UNINSTALL_KEY, "DisplayName"), None, "no Add/Remove entry")

    install(s, options=["/TIMESERVER=1"], deployed=["dSync.dat"])
    made = Settings.read(unix(s, INSTALL_FOLDER + "dSync.dat"))
    defaults = Settings.defaults()
    defaults["timeServerEnabled"] = 1
    defaults["manualA"], defaults["manualB"] = "129.6.15.28", "129.6.15.29"
    differing = [name for name in ("serverIndex", "manualA", "manualB", "useTray", "autoSyncEvery", "autoSyncUnit",
                                   "protocol", "serverSource", "timeServerEnabled", "syncTimeout", "rangeAutoReset",
                                   "rangeEnabled", "logSyncs", "logChecks", "logErrors", "logServer",
                                   "logResponse", "logCorrection", "autoCheckEvery", "autoCheckUnit", "offsetUnit",
                                   "onWindowsStart", "lockTimeZone", "noLog")
                 if made[name] != defaults[name]]
    s.check_equal(differing, [], "the settings made are Zentick's defaults with the time server on")
    s.check(abs(made["rangeHigh"] - defaults["rangeHigh"]) < 2 ** 32 * 2 and
            abs(made["rangeLow"] - defaults["rangeLow"]) < 2 ** 32 * 2,
            "with the date range of today", (made["rangeLow"], made["rangeHigh"]))
    s.check_equal(status(s), None, "no service without /SERVICE=1")
