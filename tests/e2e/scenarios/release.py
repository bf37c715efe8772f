"""The release artifacts as a user meets them (build/release, made by
scripts/release): the setup program installed silently into a fresh prefix,
Zentick started from Program Files keeping its data in AppData, the silent
uninstall, also with the service installed and running; and the portable zip
unpacked into a folder, where Zentick keeps its data beside itself. A
stand-in netsh.exe in the prefix records the firewall rules the setup adds
and the uninstaller deletes."""

import os
import shutil
import time
import xml.etree.ElementTree as ElementTree
import zipfile

from e2elib import ROOT, fields, scenario
from peers import Chronyd
from sandbox import wait_until
from settings_file import Settings
from scenarios.service import (INSTALL_REMOVE, RUNNING, install_from_page, open_system_page, run_from_page, status,
                               wait_state)
from scenarios._options_sheet import IDCANCEL, press

RELEASE = os.path.join(ROOT, "build", "release")
SETUP, ZIP = "Zentick-1.4-setup.exe", "Zentick-1.4.zip"
INSTALL_FOLDER = "C:\\Program Files\\Marrowby\\Zentick\\"
INSTALLED = ["DefSet.txt", "ReadMe.htm", "Uninstall.exe", "Zentick.exe"]
SHORTCUT = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Zentick.lnk"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentick"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
STATUS, CHECK, EXIT = 1000, 1, 2
CHECKED = "Time Checked, Difference found "
DATA_FILES = ["dLog.txt", "dSync.dat", "Strings.txt"]
SUPPORTED_OS = ["{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]


FIREWALL_RULES = ["Zentick time server (SNTP, UDP 123)", "Zentick time server (RFC-868, TCP 37)"]
NETSH_CALLS, NETSH_RULES = "C:\\netsh-calls.txt", "C:\\netsh-rules.txt"


def unix(s, path):
    """The prefix's Unix path of a C:\\ path."""
    return os.path.join(s.prefix, "drive_c", *[p for p in path[3:].split("\\") if p])


def artifact(s, name):
    path = os.path.join(RELEASE, name)
    s.require(os.path.exists(path), "%s is built (./scripts/release)" % name, path)
    return path


def appdata_folder(s):
    """The user's application-data folder with Marrowby\\Zentick, as a Unix path."""
    appdata = s.reg_query(SHELL_FOLDERS, "AppData")
    s.require(appdata and appdata[1:3] == ":\\", "the user has an AppData folder", appdata)
    return unix(s, appdata + "\\Marrowby\\Zentick")


def use_program_in(s, folder):
    """From now on the session starts Zentick.exe of this folder and looks there for its files."""
    s.program_win = folder
    s.program_dir = unix(s, folder)


def files_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def netsh_stand_in(s):
    """Our netsh.exe in place of Wine's, which knows no firewall."""
    exe = os.path.join(os.path.dirname(os.path.abspath(s.driver_exe)), "netsh.exe")
    s.require(os.path.exists(exe), "the stand-in netsh.exe is built", exe)
    shutil.copy2(exe, unix(s, "C:\\windows\\system32\\netsh.exe"))


def with_netsh_stand_in(s):
    """The environment that makes Wine run the stand-in rather than its own netsh."""
    overrides = s.env().get("WINEDLLOVERRIDES", "")
    return {"WINEDLLOVERRIDES": (overrides + ";" if overrides else "") + "netsh.exe=n"}


def netsh_read(s, path):
    """The lines of one of the stand-in's files (calls or rules), none when it is missing."""
    try:
        with open(unix(s, path), "rb") as f:
            return [l for l in f.read().decode("latin-1").split("\r\n") if l]
    except OSError:
        return []


def firewall_calls(s, since=0):
    calls = netsh_read(s, NETSH_CALLS)[since:]
    for line in calls:
        s.log("    netsh: %s" % line)
    return calls


def check_firewall_added(s, since):
    """The setup's netsh commands: each rule deleted by name, then added for the installed program,
    UDP 123 and TCP 37, from the local subnet, on the domain and private profiles; the rules left: one
    of each."""
    calls = firewall_calls(s, since)
    program = INSTALL_FOLDER + "Zentick.exe"
    expected = ['advfirewall firewall delete rule name="%s" dir=in' % n for n in FIREWALL_RULES]
    expected += ['advfirewall firewall add rule name="%s" dir=in action=allow program="%s" protocol=%s '
                 'localport=%d remoteip=localsubnet profile=domain,private enable=yes' % (n, program, p, port)
                 for n, p, port in zip(FIREWALL_RULES, ("UDP", "TCP"), (123, 37))]
    s.check_equal([c.split(" ", 1)[1] if " " in c else c for c in calls], expected,
                  "the setup deletes and adds the two firewall rules of the time server")
    s.check(all(c.lower().startswith('"c:\\windows\\system32\\netsh.exe" ') for c in calls),
            "with the system's netsh.exe", calls)
    s.check_equal(netsh_read(s, NETSH_RULES), FIREWALL_RULES, "one rule for each protocol is left")


def install(s, again=False):
    """The setup program with /S; then the files, the shortcut and the uninstall entry."""
    setup_dir = os.path.join(s.prefix, "drive_c", "setup")
    os.makedirs(setup_dir, exist_ok=True)
    shutil.copy2(artifact(s, SETUP), setup_dir)
    if not again:
        netsh_stand_in(s)
    calls = len(netsh_read(s, NETSH_CALLS))
    start = time.monotonic()
    r = s.wine(["C:\\setup\\" + SETUP, "/S"], timeout=120, cwd=setup_dir, extra_env=with_netsh_stand_in(s))
    s.require(r.returncode == 0, "the silent install ends with exit code 0", r.returncode)
    s.log("  installed in %.1f s" % (time.monotonic() - start))
    use_program_in(s, INSTALL_FOLDER)
    s.check_equal(files_in(s.program_dir), INSTALLED, "Program Files\\Marrowby\\Zentick holds the program's files")
    s.check(os.path.isfile(unix(s, SHORTCUT)), "the Start menu has the shortcut Zentick")
    entry = {name: s.reg_query(UNINSTALL_KEY, name) for name in
             ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "UninstallString", "QuietUninstallString")}
    s.check_equal(entry, {"DisplayName": "Zentick 1.4", "DisplayVersion": "1.4.0.1", "Publisher": "Marrowby",
                          "DisplayIcon": INSTALL_FOLDER + "Zentick.exe,0",
                          "UninstallString": '"%sUninstall.exe"' % INSTALL_FOLDER,
                          "QuietUninstallString": '"%sUninstall.exe" /S' % INSTALL_FOLDER},
                  "Add/Remove Programs lists Zentick with its version, publisher and icon")
    check_firewall_added(s, calls)


def check_program_file(s):
    """What the installed Zentick.exe declares: the maker, a copyright line, an icon of every size."""
    r = s.driver.run("exe-info", s.program_win + "Zentick.exe")
    s.require(r.ok, "the driver reads Zentick.exe's resources", r.lines)
    version = {fields(line)["name"]: fields(line)["value"] for line in r.lines if line.startswith("version ")}
    s.check_equal(version.get("CompanyName"), "Marrowby", "CompanyName is the maker")
    s.check("Marrowby" in version.get("LegalCopyright", ""), "a LegalCopyright line names the maker",
            version.get("LegalCopyright"))
    s.check_equal(version.get("FileVersion"), "1.4.0.1", "the file version")
    icons = [fields(line) for line in r.lines if line.startswith("icon ")]
    s.check_equal(sorted(int(i["size"]) for i in icons), ICON_SIZES, "icon 500 has an image of every size")
    s.check(all(i["bits"] == "32" for i in icons), "all of them with an alpha channel", icons)
    s.check_equal([int(i["size"]) for i in icons if i["png"] == "1"], [256], "the 256 one as PNG")
    manifest = next((fields(line)["text"] for line in r.lines if line.startswith("manifest ")), "")
    check_manifest(s, manifest)


def check_manifest(s, text):
    """The manifest names Windows Vista to 11 and asks for DPI awareness."""
    try:
        root = ElementTree.fromstring(text.encode("utf-8"))
    except ElementTree.ParseError as error:
        s.check(False, "Zentick.exe has a manifest that parses", error)
        return
    found = {e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
    s.check_equal(found, set(SUPPORTED_OS), "the manifest names Windows Vista, 7, 8, 8.1 and 10/11")
    aware = [e.text for e in root.iter() if e.tag.endswith("}dpiAware")]
    awareness = [e.text for e in root.iter() if e.tag.endswith("}dpiAwareness")]
    s.check_equal((aware, awareness), (["true"], ["system"]), "the manifest declares DPI awareness")


def check_once(s, settings_folder, settings=None):
    """chronyd on 127.0.0.1, Zentick started with Manual A there by SNTP, one Check, then Exit."""
    Chronyd(os.path.join(s.artifacts, "chrony"), processes=s.processes).start()
    values = settings or Settings.defaults()
    values["protocol"] = 1
    values["serverSource"] = 1
    values["logChecks"] = 1
    os.makedirs(settings_folder, exist_ok=True)
    s.write_settings(values, settings_folder)
    proc = s.start_zentick()
    main = s.main_window()
    s.require(main, "the main window of %sZentick.exe appears" % s.program_win)
    s.require(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith("Ready"), 20, interval=0.2),
              "the status line shows Ready")
    s.driver.click(main, CHECK)
    s.check(wait_until(lambda: (s.driver.get_text(main, STATUS) or "").startswith(CHECKED), 20, interval=0.2),
            "a Check against chronyd shows %r" % CHECKED, s.driver.get_text(main, STATUS))
    s.driver.command(main, EXIT)
    s.check(wait_until(lambda: proc.poll() is not None, 15), "Zentick ends on Exit")


def uninstall(s):
    """The uninstaller with /S, as Add/Remove Programs' quiet command runs it. It
    goes on in a copy of itself, so the end is when the entry and the folder are gone."""
    calls = len(netsh_read(s, NETSH_CALLS))
    r = s.wine([s.program_win + "Uninstall.exe", "/S"], timeout=120, cwd=os.path.join(s.prefix, "drive_c"),
               extra_env=with_netsh_stand_in(s))
    s.check_equal(r.returncode, 0, "the silent uninstall starts")
    folder = unix(s, INSTALL_FOLDER)
    s.check(wait_until(lambda: not os.path.exists(folder) and s.reg_query(UNINSTALL_KEY, "DisplayName") is None,
                       60, interval=0.5), "the uninstall ends: the program's folder and entry are gone",
            files_in(folder))
    s.check(not os.path.exists(os.path.dirname(folder.rstrip("/"))), "the empty Marrowby folder goes too")
    s.check(not os.path.exists(unix(s, SHORTCUT)), "the shortcut is gone")
    s.check_equal([c.split(" ", 1)[1] for c in firewall_calls(s, calls)],
                  ['advfirewall firewall delete rule name="%s" dir=in' % n for n in FIREWALL_RULES],
                  "the uninstaller deletes exactly the two firewall rules, by name")
    s.check_equal(netsh_read(s, NETSH_RULES), [], "no rule of ours is left")


def installed_scenario(s, with_service):
    install(s)
    if not with_service:
        install(s, again=True)  # over the first: no second pair of firewall rules
    check_program_file(s)
    data = appdata_folder(s)
    # Zentick writes the logon entry at its exit when asked to start with Windows.
    settings = Settings.defaults()
    settings["onWindowsStart"] = 1
    check_once(s, data, settings)
    s.check_equal(files_in(s.program_dir), INSTALLED, "nothing is written into Program Files")
    present = files_in(data)
    s.check(all(name in present for name in DATA_FILES), "the data files are in AppData\\Marrowby\\Zentick",
            present)
    s.check_equal(s.reg_query(RUN_KEY, "Zentick.exe"), '"%sZentick.exe"' % INSTALL_FOLDER,
                  "the logon entry names the installed program")
    if with_service:
        proc, main, sheet, page = open_system_page(s)
        install_from_page(s, page)
        run_from_page(s, page)
        s.check(s.driver.get_text(page, INSTALL_REMOVE) == "Remove", "the service is installed")
        press(s, sheet, IDCANCEL)
        s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes")
        s.driver.command(main, EXIT)
        s.check(wait_until(lambda: proc.poll() is not None, 15), "Zentick ends on Exit")
        s.require(wait_state(s, RUNNING), "the service runs", status(s))
    settings_before = open(os.path.join(data, "dSync.dat"), "rb").read()
    log_before = open(os.path.join(data, "dLog.txt"), "rb").read()

    uninstall(s)
    s.check_equal(status(s), None, "no service zentick is left")
    s.check_equal(s.reg_query(RUN_KEY, "Zentick.exe"), None, "the logon entry is gone")
    s.check_equal(s.driver.find_all("ZENTICK"), [], "no Zentick runs")
    s.check(all(name in files_in(data) for name in DATA_FILES), "the data files stay in AppData", files_in(data))
    s.check(open(os.path.join(data, "dSync.dat"), "rb").read() == settings_before, "dSync.dat is untouched")
    s.check(open(os.path.join(data, "dLog.txt"), "rb").read().startswith(log_before), "dLog.txt keeps its lines")


@scenario(name="release_install_check_uninstall", timeout=180, with_service=False)
@scenario(name="release_uninstall_with_service_running", timeout=180, with_service=True)
def release_installed(s, with_service):
    """The setup program with /S: files, shortcut and Add/Remove Programs entry; Zentick from Program Files
    checks against chronyd with its data in AppData; /S uninstall (with the service running first) leaves no
    program file, shortcut, entry, service or logon entry, and the data in AppData."""
    installed_scenario(s, with_service)


@scenario(timeout=120)
def release_portable_zip(s):
    """The zip holds Zentick.exe and ReadMe.htm; unpacked into a folder, Zentick checks against chronyd and
    keeps its data files there, and nothing in AppData."""
    with zipfile.ZipFile(artifact(s, ZIP)) as z:
        s.check_equal(sorted(z.namelist()), ["ReadMe.htm", "Zentick.exe"], "the zip holds the program and its help")
        folder = "C:\\Portable Zentick\\"
        z.extractall(unix(s, folder))
    use_program_in(s, folder)
    check_once(s, s.program_dir)
    present = files_in(s.program_dir)
    s.check(all(name in present for name in DATA_FILES + ["ServFile.txt"]),
            "the data files are beside the program", present)
    s.check_equal(files_in(appdata_folder(s)), [], "nothing goes to AppData\\Marrowby\\Zentick")
