"""The release artifacts as a user meets them (build/release, made by
scripts/release): the setup program installed silently into a fresh prefix,
Zentick started from Program Files keeping its data in AppData, the silent
uninstall, also with the service installed and running; and the portable zip
unpacked into a folder, where Zentick keeps its data beside itself. Then the
upgrade by a second setup over a running service (and window), over a program
file another program holds, the uninstall of a user who never ran Zentick,
and the signed release. A stand-in netsh.exe in the prefix records the
firewall rules every setup adds and the uninstaller deletes."""

import os
import re
import shutil
import subprocess
import time
import xml.etree.ElementTree as ElementTree
import zipfile

from e2elib import DRIVER_FOLDER, ROOT, fields, scenario
from peers import Chronyd
from sandbox import wait_until
from settings_file import Settings
from scenarios.service import (INSTALL_REMOVE, RUNNING, START_LINE, STOP_LINE, STOPPED, install_from_page, lines_ending,
                               open_system_page, run_from_page, status, wait_state)
from scenarios._options_sheet import IDCANCEL, press

RELEASE = os.path.join(ROOT, "build", "release")
SETUP, ZIP = "Zentick-1.4-setup.exe", "Zentick-1.4.zip"
INSTALL_FOLDER = "C:\\Program Files\\Marrowby\\Zentick\\"
INSTALLED = ["DefSet.txt", "OpenSSL-LICENSE.txt", "ReadMe.htm", "Uninstall.exe", "Zentick.exe", "zcheck.exe"]
SHORTCUT = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Zentick.lnk"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentick"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
EVENT_SOURCE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zentick"
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
STATUS, CHECK, EXIT = 1000, 1, 2
CHECKED = "Time Checked, Difference found "
DATA_FILES = ["dLog.txt", "dSync.dat", "Strings.txt"]
SETUP_TITLE = "Zentick 1.4 Setup"
NEXT = 1  # the setup's Next / Install / Finish / Close button
IDYES = 6
BM_GETCHECK = 0x00F0
PICTURES = {96: ("installer-welcome.bmp", "installer-header.bmp"),
            144: ("installer-welcome-144.bmp", "installer-header-144.bmp")}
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


def run_setup(s, path, *options):
    """A setup program with /S (and the options given), copied into C:\\setup: its exit code."""
    setup_dir = os.path.join(s.prefix, "drive_c", "setup")
    os.makedirs(setup_dir, exist_ok=True)
    shutil.copy2(path, setup_dir)
    netsh_stand_in(s)
    return s.wine(["C:\\setup\\" + os.path.basename(path), "/S"] + list(options), timeout=120, cwd=setup_dir,
                  extra_env=with_netsh_stand_in(s)).returncode


def install(s, setup=None, options=(), deployed=()):
    """The setup program with /S (and options); then the files (with those deployed), the shortcut and the
    uninstall entry."""
    calls = len(netsh_read(s, NETSH_CALLS))
    start = time.monotonic()
    day = time.strftime("%Y%m%d")
    rc = run_setup(s, setup or artifact(s, SETUP), *options)
    s.require(rc == 0, "the silent install ends with exit code 0", rc)
    s.log("  installed in %.1f s" % (time.monotonic() - start))
    use_program_in(s, INSTALL_FOLDER)
    s.check_equal(files_in(s.program_dir), sorted(INSTALLED + list(deployed)),
                  "Program Files\\Marrowby\\Zentick holds the program's files")
    s.check(os.path.isfile(unix(s, SHORTCUT)), "the Start menu has the shortcut Zentick")
    entry = {name: s.reg_query(UNINSTALL_KEY, name) for name in
             ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "UninstallString", "QuietUninstallString")}
    s.check_equal(entry, {"DisplayName": "Zentick 1.4", "DisplayVersion": "1.4.0.1", "Publisher": "Marrowby",
                          "DisplayIcon": INSTALL_FOLDER + "Zentick.exe,0",
                          "UninstallString": '"%sUninstall.exe"' % INSTALL_FOLDER,
                          "QuietUninstallString": '"%sUninstall.exe" /S' % INSTALL_FOLDER},
                  "Add/Remove Programs lists Zentick with its version, publisher and icon")
    s.check(s.reg_query(UNINSTALL_KEY, "InstallDate") in (day, time.strftime("%Y%m%d")),
            "its InstallDate is the day of the install (YYYYMMDD)", s.reg_query(UNINSTALL_KEY, "InstallDate"))
    s.check_equal(s.reg_query(UNINSTALL_KEY, "Comments"), "Keeps this computer's clock right by asking time servers",
                  "its Comments say what Zentick does")
    s.check_equal(s.reg_query(UNINSTALL_KEY, "Readme"), INSTALL_FOLDER + "ReadMe.htm", "its Readme is the help page")
    s.check(os.path.isfile(unix(s, s.reg_query(UNINSTALL_KEY, "Readme") or "C:\\-")), "which is there")
    s.check(all(s.reg_query(UNINSTALL_KEY, name) is None for name in ("URLInfoAbout", "HelpLink", "URLUpdateInfo")),
            "no web address that points nowhere")
    check_firewall_added(s, calls)
    s.check_equal((s.reg_query(EVENT_SOURCE_KEY, "EventMessageFile"), s.reg_query(EVENT_SOURCE_KEY, "TypesSupported")),
                  (INSTALL_FOLDER + "Zentick.exe", "0x7"),
                  "the Event Log source Zentick has the program's messages and error, warning and information")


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


def zcheck_once(s, data_folder):
    """The shipped zcheck.exe beside Zentick.exe asks the list of the same data folder (chronyd only)."""
    with open(os.path.join(data_folder, "ServFile.txt"), "wb") as out:
        out.write(b"127.0.0.1\r\n")
    r = s.wine([s.program_win + "zcheck.exe", "/dataonly"], timeout=60)
    s.check(r.returncode == 0 and re.fullmatch(r"\d\d:\d\d:\d\d, [+-]00\.\d{7}s", r.stdout.strip()),
            "zcheck.exe /dataonly asks the server list of %s: one line, exit 0" % data_folder, (r.returncode, r.stdout))


def uninstall(s):
    """The uninstaller with /S, as Add/Remove Programs' quiet command runs it. It
    goes on in a copy of itself, so the end is when the entry and the folder are gone."""
    netsh_stand_in(s)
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
    s.check_equal(s.reg_query(EVENT_SOURCE_KEY, "EventMessageFile"), None, "the Event Log source is gone")


def installed_scenario(s, with_service):
    install(s)
    if not with_service:
        install(s)  # over the first: no second pair of firewall rules
    check_program_file(s)
    data = appdata_folder(s)
    # Zentick writes the logon entry at its exit when asked to start with Windows.
    settings = Settings.defaults()
    settings["onWindowsStart"] = 1
    check_once(s, data, settings)
    zcheck_once(s, data)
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
    """The zip holds Zentick.exe, zcheck.exe and ReadMe.htm; unpacked into a folder, Zentick checks against chronyd and
    keeps its data files there, and nothing in AppData."""
    with zipfile.ZipFile(artifact(s, ZIP)) as z:
        s.check_equal(sorted(z.namelist()), ["OpenSSL-LICENSE.txt", "ReadMe.htm", "Zentick.exe", "zcheck.exe"],
                      "the zip holds the program, the console check, its help and OpenSSL's licence")
        folder = "C:\\Portable Zentick\\"
        z.extractall(unix(s, folder))
    use_program_in(s, folder)
    check_once(s, s.program_dir)
    zcheck_once(s, s.program_dir)
    present = files_in(s.program_dir)
    s.check(all(name in present for name in DATA_FILES + ["ServFile.txt"]),
            "the data files are beside the program", present)
    s.check_equal(files_in(appdata_folder(s)), [], "nothing goes to AppData\\Marrowby\\Zentick")


# --- upgrades ----------------------------------------------------------------------------------

def shipped_program(s):
    with zipfile.ZipFile(artifact(s, ZIP)) as z:
        return z.read("Zentick.exe"), z.read("ReadMe.htm")


def second_setup(s):
    """A setup made by makensis from the same script whose Zentick.exe differs from the release's (bytes
    past the end of the image, which Windows does not load): (its path, the new Zentick.exe)."""
    exe, readme = shipped_program(s)
    exe += b"\0second build\0" * 4
    files = os.path.join(s.artifacts, "second-files")
    os.makedirs(files, exist_ok=True)
    with zipfile.ZipFile(artifact(s, ZIP)) as z:
        licence = z.read("OpenSSL-LICENSE.txt")
    for name, data in (("Zentick.exe", exe), ("ReadMe.htm", readme), ("OpenSSL-LICENSE.txt", licence)):
        with open(os.path.join(files, name), "wb") as out:
            out.write(data)
    with zipfile.ZipFile(artifact(s, ZIP)) as z, open(os.path.join(files, "zcheck.exe"), "wb") as out:
        out.write(z.read("zcheck.exe"))
    path = os.path.join(s.artifacts, "Zentick-second-setup.exe")
    r = subprocess.run(["makensis", "-V2", "-DSOURCE_DIR=" + files, "-DOUT_FILE=" + path,
                        os.path.join(ROOT, "resources", "zentick.nsi")], capture_output=True, text=True, timeout=120)
    s.require(r.returncode == 0, "makensis makes the second setup", r.stdout[-2000:] + r.stderr[-2000:])
    return path, exe


def installed_program(s):
    with open(unix(s, INSTALL_FOLDER + "Zentick.exe"), "rb") as f:
        return f.read()


def data_snapshot(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in files_in(folder)}


def installed_with_service(s, running=True, with_window=False):
    """Installed, the user's settings the defaults, the service created (and started) from the System page,
    Zentick's window exited unless with_window: (the user's data folder, Zentick's process)."""
    install(s)
    data = appdata_folder(s)
    os.makedirs(data, exist_ok=True)
    s.write_settings(Settings.defaults(), data)
    proc, main, sheet, page = open_system_page(s)
    install_from_page(s, page)
    if running:
        run_from_page(s, page)
    s.require(s.driver.get_text(page, INSTALL_REMOVE) == "Remove", "the service is installed")
    press(s, sheet, IDCANCEL)
    s.require(s.driver.wait_gone(sheet, 5000), "the sheet closes")
    if not with_window:
        s.driver.command(main, EXIT)
        s.require(wait_until(lambda: proc.poll() is not None, 15), "Zentick ends on Exit")
    if running:
        s.require(wait_until(lambda: lines_ending(s.log_lines(folder=data), START_LINE), 10), "the service started")
    return data, proc


@scenario(name="release_upgrade_over_running_service", timeout=240, with_window=False)
@scenario(name="release_upgrade_over_service_and_window", timeout=240, with_window=True)
@scenario(name="release_upgrade_over_stopped_service", timeout=240, with_window=False, running=False)
def release_upgrade(s, with_window, running=True):
    """Installed, the service created and started from the installed program (and its window left open):
    a second setup whose Zentick.exe differs, run silently, installs the new program, starts the service
    again (a new start line), leaves the user's files as they were and starts no window. A service that
    was installed but stopped stays stopped."""
    data, proc = installed_with_service(s, running, with_window)
    setup, new_exe = second_setup(s)
    before = data_snapshot(data)
    s.log("  user files before: %s" % sorted(before))

    start = time.monotonic()
    rc = run_setup(s, setup)
    s.log("  the second setup took %.1f s" % (time.monotonic() - start))
    s.check_equal(rc, 0, "the second setup ends with exit code 0")
    s.check(installed_program(s) == new_exe, "the new Zentick.exe is installed")
    if running:
        s.check(wait_state(s, RUNNING), "the service runs again", status(s))
        s.check(wait_until(lambda: len(lines_ending(s.log_lines(folder=data), START_LINE)) == 2, 15),
                "a new start line in its log", s.log_lines(folder=data))
        s.check_equal(len(lines_ending(s.log_lines(folder=data), STOP_LINE)), 1, "it was stopped once, for the copy")
    else:
        time.sleep(2)
        s.check_equal(status(s)["state"] if status(s) else None, STOPPED, "the stopped service stays stopped")
        s.check_equal(lines_ending(s.log_lines(folder=data), START_LINE), [], "it was not started")
    after = data_snapshot(data)
    s.check_equal(sorted(after), sorted(before), "no user file comes or goes")
    s.check({n: d for n, d in after.items() if n != "dLog.txt"} == {n: d for n, d in before.items() if n != "dLog.txt"},
            "every user file but the log is unchanged", [n for n in after if after[n] != before.get(n)])
    s.check(after.get("dLog.txt", b"").startswith(before.get("dLog.txt", b"")), "the log keeps its lines")
    if with_window:
        s.check(wait_until(lambda: proc.poll() is not None, 5), "the open window was closed for the upgrade")
    s.check_equal(s.driver.find_all("ZENTICK"), [], "a silent setup starts no window")
    s.check_equal(files_in(s.program_dir), INSTALLED, "the program folder holds the program's files")


def hold_file(s, path, mark):
    """zdriver holds the file open without sharing until the mark file (a C:\\ path) exists: the holder."""
    out = os.path.join(s.artifacts, "hold-%s.out" % os.path.basename(path))
    with open(out, "wb") as said:
        holder = s.processes.start(["wine", "C:\\%s\\zdriver.exe" % DRIVER_FOLDER, "hold-file", path, "120000",
                                    "--until=" + mark], env=s.env(), cwd=s.prefix, stdout=said,
                                   stderr=subprocess.DEVNULL)
    s.require(wait_until(lambda: b"holding" in open(out, "rb").read() or holder.poll() is not None, 20) and
              b"holding" in open(out, "rb").read(), "zdriver holds %s open" % path, open(out, "rb").read())
    return holder


def release_file(s, holder, mark):
    open(unix(s, mark), "w").close()
    s.check(wait_until(lambda: holder.poll() is not None, 15), "zdriver lets the file go")
    os.remove(unix(s, mark))


def setup_on_folder_page(s, setup):
    """The setup (in C:\\setup, where run_setup put it) run page by page, past its welcome page to the folder
    page: (its process, its window)."""
    runner = s.processes.start(["wine", "C:\\setup\\" + os.path.basename(setup)], env=s.env(),
                               cwd=os.path.join(s.prefix, "drive_c", "setup"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = s.driver.find_window("#32770", SETUP_TITLE, 20000, visible=True)
    s.require(window, "the setup's window opens")
    s.driver.click(window, NEXT)
    s.require(wait_until(lambda: s.driver.get_text(window, NEXT) == "&Install", 10), "the folder page shows")
    return runner, window


@scenario(timeout=240)
def release_upgrade_program_file_held(s):
    """Another program holds the installed Zentick.exe open: a second setup, run silently, ends with a
    non-zero exit code and leaves the installed program as it was; run page by page it says why, and
    Cancel there stops it the same way."""
    install(s)
    shipped = installed_program(s)
    setup, new_exe = second_setup(s)
    mark = "C:\\release.mark"
    holder = hold_file(s, INSTALL_FOLDER + "Zentick.exe", mark)
    start = time.monotonic()
    rc = run_setup(s, setup)
    took = time.monotonic() - start
    s.log("  the setup ended with %r after %.1f s" % (rc, took))
    s.check(rc not in (0, 124), "the setup fails with a non-zero exit code", rc)

    runner, window = setup_on_folder_page(s, setup)
    s.driver.click(window, NEXT)
    box = s.driver.msgbox(40000, button=IDCANCEL)
    s.check(box and "cannot replace" in box.get("text", "") and "Zentick.exe" in box.get("text", ""),
            "a message says that Zentick.exe cannot be replaced and why", box)
    page = lambda: " ".join(c.get("text", "") for c in s.driver.controls(window)[1] if c.get("visible") == "1")
    s.require(wait_until(lambda: "Installation Aborted" in page(), 15), "its page says the installation was aborted",
              page())
    buttons = {c["id"]: c.get("enabled") for c in s.driver.controls(window)[1] if c.get("class") == "Button"}
    s.check_equal((buttons.get(NEXT), buttons.get(IDCANCEL)), ("0", "1"), "only Cancel is left to press")
    s.driver.click(window, IDCANCEL)
    s.driver.msgbox(3000, button=IDYES)  # the question whether to quit, where it is asked
    s.check(wait_until(lambda: runner.poll() is not None, 15) and runner.returncode not in (0, None),
            "the setup ends with a non-zero exit code", runner.returncode)
    release_file(s, holder, mark)
    s.check(installed_program(s) == shipped, "the installed Zentick.exe is the old one, whole")
    s.check_equal(s.reg_query(UNINSTALL_KEY, "DisplayName"), "Zentick 1.4", "the installed copy stays registered")


@scenario(timeout=150)
def release_uninstall_writes_no_user_file(s):
    """Installed and uninstalled by a user who never ran Zentick: nothing of Zentick's is left in that user's
    AppData (the service removal writes no strings file, server list or folder)."""
    install(s)
    data = appdata_folder(s)
    s.require(not os.path.exists(os.path.dirname(data)), "the user has no Marrowby folder in AppData yet")
    uninstall(s)
    s.check_equal(files_in(data), [], "no file in AppData\\Marrowby\\Zentick")
    s.check(not os.path.exists(os.path.dirname(data)), "no Marrowby folder in AppData")


def osslsigncode_verify(s, path, cert):
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True,
                       timeout=60)
    return r.returncode == 0, (r.stdout + r.stderr)[-600:]


@scenario(timeout=180)
def release_signed(s):
    """scripts/release with a self-signed code-signing certificate (made here with openssl): the setup, the
    zip's Zentick.exe and zcheck.exe and the Uninstall.exe that the setup writes all verify against it; the unsigned
    release's setup carries no signature."""
    folder = os.path.join(s.artifacts, "signing")
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    r = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Zentick Test Signer",
                        "-addext", "keyUsage=critical,digitalSignature",
                        "-addext", "extendedKeyUsage=codeSigning"], capture_output=True, text=True, timeout=60)
    s.require(r.returncode == 0, "openssl makes a code-signing certificate", r.stderr[-600:])
    out = os.path.join(folder, "release")
    r = subprocess.run([os.path.join(ROOT, "scripts", "release"), "--no-build", "--out", out, "--sign-cert", cert,
                        "--sign-key", key], capture_output=True, text=True, timeout=120, cwd=ROOT)
    s.require(r.returncode == 0, "scripts/release --sign-cert makes a signed release", r.stdout[-1500:] + r.stderr)
    setup = os.path.join(out, SETUP)
    ok, said = osslsigncode_verify(s, setup, cert)
    s.check(ok, "the setup program's signature verifies", said)
    for name in ("Zentick.exe", "zcheck.exe"):
        with zipfile.ZipFile(os.path.join(out, ZIP)) as z:
            exe = os.path.join(folder, name)
            with open(exe, "wb") as f:
                f.write(z.read(name))
        ok, said = osslsigncode_verify(s, exe, cert)
        s.check(ok, "the zip's %s signature verifies" % name, said)
    sums = open(os.path.join(out, "SHA256SUMS")).read()
    s.check(SETUP in sums and ZIP in sums, "SHA256SUMS lists both artifacts", sums)
    ok, said = osslsigncode_verify(s, artifact(s, SETUP), cert)
    s.check(not ok, "the release made without a certificate is unsigned", said)

    install(s, setup)
    for name in ("Uninstall.exe", "Zentick.exe", "zcheck.exe"):
        ok, said = osslsigncode_verify(s, unix(s, INSTALL_FOLDER + name), cert)
        s.check(ok, "the installed %s signature verifies" % name, said)
    uninstall(s)


# --- the interactive upgrade, at 96 and 144 DPI ----------------------------------------------



def page_controls(s, setup):
    """The controls of the setup's current page (the dialog inside the setup's window)."""
    _, children = s.driver.controls(setup)
    inner = [c for c in children if c.get("class") == "#32770" and c.get("visible") == "1"]
    return s.driver.controls(inner[0]["hwnd"])[1] if inner else []


def picture_difference(s, shot, box, bmp):
    """Root-mean-square difference (0..1) between the box of a screenshot and a picture file scaled to it."""
    x, y, w, h = box
    r = subprocess.run(["compare", "-metric", "RMSE",
                        "(", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", ")",
                        "(", os.path.join(ROOT, "resources", bmp), "-resize", "%dx%d!" % (w, h), ")", "null:"],
                       capture_output=True, text=True, timeout=60)
    try:
        return float(r.stderr.split("(")[1].split(")")[0])
    except (IndexError, ValueError):
        return None


def check_welcome_picture(s, dpi, setup):
    """The welcome page's picture, as shown, is the one drawn for this DPI: it matches that file more
    closely than the other."""
    controls = page_controls(s, setup)
    pictures = [c for c in controls if c.get("class") == "Static" and c["px"][2] > 100 and c["px"][3] > 200]
    s.require(pictures, "the welcome page shows its picture", controls)
    shot = s.screenshot("release_setup_%d-welcome" % dpi)
    s.require(shot, "a screenshot of the welcome page")
    # The picture's place on the screen: the window's frame, its client area (the frame is as wide on
    # the left as on the right and below; the title bar takes the rest), the page, the picture.
    wx, wy, ww, wh = s.driver.window_state(setup)["rect"]
    window, children = s.driver.controls(setup)
    page = [c for c in children if c.get("class") == "#32770" and c.get("visible") == "1"][0]
    border = (ww - window["client"][0]) // 2
    left = wx + border + page["px"][0] + pictures[0]["px"][0]
    top = wy + (wh - window["client"][1] - border) + page["px"][1] + pictures[0]["px"][1]
    box = (left, top, pictures[0]["px"][2], pictures[0]["px"][3])
    mine = picture_difference(s, shot, box, PICTURES[dpi][0])
    other = picture_difference(s, shot, box, PICTURES[96 if dpi == 144 else 144][0])
    s.log("  picture at %s; differences: this DPI's picture %s, the other's %s" % (box, mine, other))
    s.check(mine is not None and other is not None and mine < other and mine < 0.03,
            "the welcome picture is the one drawn for %d DPI" % dpi, "this DPI's %s, the other's %s" % (mine, other))


@scenario(name="release_setup_interactive_upgrade_96", timeout=240, dpi=96)
@scenario(name="release_setup_interactive_upgrade_144", timeout=240, dpi=144)
def release_setup_interactive(s, dpi):
    """The second setup run page by page while Zentick's window is open: the welcome picture is the one
    drawn for the screen's DPI; the window is closed for the copy and the finish page says so, and either
    offers to start it again through the desktop's Explorer or, without one, says how to start it."""
    if dpi != 96:
        from scenarios.dpi import set_dpi
        set_dpi(s, dpi)
    install(s)
    data = appdata_folder(s)
    os.makedirs(data, exist_ok=True)
    s.write_settings(Settings.defaults(), data)
    proc = s.start_zentick()
    s.require(s.main_window(), "Zentick's window is open")
    setup, new_exe = second_setup(s)
    setup_dir = os.path.join(s.prefix, "drive_c", "setup")
    shutil.copy2(setup, setup_dir)
    runner = s.processes.start(["wine", "C:\\setup\\" + os.path.basename(setup)], env=s.env(), cwd=setup_dir,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = s.driver.find_window("#32770", SETUP_TITLE, 20000, visible=True)
    s.require(window, "the setup's window opens")
    time.sleep(1)
    check_welcome_picture(s, dpi, window)
    s.driver.click(window, NEXT)  # the welcome page
    s.require(wait_until(lambda: s.driver.get_text(window, NEXT) == "&Install", 10), "the folder page shows")
    s.driver.click(window, NEXT)
    s.require(wait_until(lambda: s.driver.get_text(window, NEXT) == "&Finish", 60, interval=0.5),
              "the copy ends on the finish page", s.driver.get_text(window, NEXT))
    s.check(wait_until(lambda: proc.poll() is not None, 5), "the open window was closed for the copy")
    s.check(installed_program(s) == new_exe, "the new Zentick.exe is installed")
    controls = page_controls(s, window)
    texts = " ".join(c.get("text", "") for c in controls if c.get("visible") == "1")
    s.check("Zentick was running and was closed for the upgrade" in texts, "the finish page says Zentick was closed",
            texts)
    again = [c for c in controls if c.get("text") == "Start Zentick again"]
    s.require(again, "the finish page has the offer to start Zentick again", controls)
    # Only a desktop shell (Explorer) can start it with the user's own rights; without one (Wine here)
    # the page says how to start it and the setup starts nothing.
    offered = again[0].get("visible") == "1"
    s.log("  the desktop shell %s: the offer is %s" % ("is there" if offered else "is missing",
                                                        "shown" if offered else "hidden"))
    if offered:
        s.check_equal(s.driver.run("send", again[0]["hwnd"], BM_GETCHECK).first, "result=1", "the offer is ticked")
    else:
        s.check("Start it again from the Start menu (Zentick)." in texts, "the page says how to start it", texts)
    s.screenshot("release_setup_%d-finish" % dpi, window=window)
    s.driver.click(window, NEXT)
    s.check(wait_until(lambda: runner.poll() is not None, 15), "the setup ends on Finish")
    if offered:
        main = s.main_window(timeout_ms=20000)
        s.check(main, "Zentick is started again")
        if main:
            s.driver.command(main, EXIT)
            s.check(s.driver.wait_gone(main, 15000), "and ends on Exit")
    else:
        time.sleep(3)
        s.check_equal(s.driver.find_all("ZENTICK"), [], "the setup starts no Zentick with its own rights")
