"""The setup's failure paths leave no half-installed machine: an upgrade stopped by a held file (silently
and page by page) starts the service it stopped again, from the program file in place, keeps the installed
copy whole and ends with exit code 2, and offers the window it closed; an upgrade into another folder
(/D=) is refused with exit code 4 and changes nothing; an uninstall with Zentick.exe held removes it at the
next restart, says so, and its working copy ends with 3010."""

import os
import subprocess
import time

from e2elib import fields, scenario
from sandbox import wait_until
from scenarios.release import (INSTALL_FOLDER, NETSH_CALLS, NEXT, UNINSTALL_KEY, files_in,
                               hold_file, install, installed_program, installed_with_service, netsh_read,
                               release_file, run_setup, second_setup, setup_on_folder_page, unix)
from scenarios.service import RUNNING, START_LINE, lines_ending, status, wait_state
from scenarios._options_sheet import IDCANCEL

EXIT_HELD, EXIT_OTHER_FOLDER, EXIT_RESTART_NEEDED = 2, 4, 3010
IDOK, IDYES = 1, 6
FOLDER_EDIT = 1019  # the folder page's edit
SESSION_MANAGER = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"
UNINSTALL_TITLE = "Zentick 1.4 Uninstall*"


def check_running_again(s, data, starts):
    s.check(wait_state(s, RUNNING, 20), "the service runs again", status(s))
    s.check(wait_until(lambda: len(lines_ending(s.log_lines(folder=data), START_LINE)) == starts, 15),
            "with a new start line in its log (%d in all)" % starts, s.log_lines(folder=data)[-4:])


def answer_boxes(s, seen, timeout_ms=5000):
    """Answers the message boxes that come up one after the other, at most four (Yes to a question whether
    to quit; the driver presses the only button of a notice); their texts are added to seen."""
    for _ in range(4):
        box = s.driver.msgbox(timeout_ms, button=IDYES)
        if not box:
            return
        seen.append(box.get("text", ""))
        s.driver.wait_gone(box["hwnd"], 3000)


@scenario(timeout=300)
def release_upgrade_file_held_restarts_service(s):
    """ReadMe.htm held by another program while a second setup upgrades over the running service: run
    silently it ends with exit code 2, the installed files are the old ones, whole, and the service runs
    again; run page by page over Zentick's open window, it says which file is held, Cancel stops it with the
    same state and exit code, and it offers the window it closed again (without a desktop shell: how to)."""
    data, _ = installed_with_service(s)
    old = {name: open(unix(s, INSTALL_FOLDER + name), "rb").read() for name in ("Zentick.exe", "ReadMe.htm")}
    setup, new_exe = second_setup(s)
    mark = "C:\\release.mark"
    holder = hold_file(s, INSTALL_FOLDER + "ReadMe.htm", mark)

    start = time.monotonic()
    rc = run_setup(s, setup)
    s.log("  the silent setup ended with %r after %.1f s" % (rc, time.monotonic() - start))
    s.check_equal(rc, EXIT_HELD, "the silent setup ends with exit code 2")
    s.check(installed_program(s) == old["Zentick.exe"], "the installed Zentick.exe is the old one, whole")
    check_running_again(s, data, 2)

    proc = s.start_zentick()
    s.require(s.main_window(), "Zentick's window is open")
    runner, window = setup_on_folder_page(s, setup)
    s.driver.click(window, NEXT)
    box = s.driver.msgbox(40000, button=IDCANCEL)
    s.check(box and "cannot replace" in box.get("text", "") and "ReadMe.htm" in box.get("text", ""),
            "a message says that ReadMe.htm cannot be replaced", box)
    s.check(wait_until(lambda: proc.poll() is not None, 5), "the open window was closed for the upgrade")
    page = lambda: " ".join(c.get("text", "") for c in s.driver.controls(window)[1] if c.get("visible") == "1")
    s.require(wait_until(lambda: "Installation Aborted" in page(), 15), "its page says the installation was aborted",
              page())
    s.driver.click(window, IDCANCEL)
    seen = []
    answer_boxes(s, seen)
    s.log("  boxes: %r" % seen)
    s.check(any("closed for the upgrade" in t and "Start it again from the Start menu" in t for t in seen),
            "a message says Zentick was closed and how to start it again", seen)
    s.check(wait_until(lambda: runner.poll() is not None, 15), "the setup ends")
    s.check_equal(runner.returncode, EXIT_HELD, "with exit code 2")
    check_running_again(s, data, 3)
    release_file(s, holder, mark)
    s.check(all(open(unix(s, INSTALL_FOLDER + n), "rb").read() == d for n, d in old.items()),
            "Zentick.exe and ReadMe.htm are the old ones")
    s.check_equal(s.driver.find_all("ZENTICK"), [], "the setup started no window with its own rights")


@scenario(timeout=240)
def release_upgrade_other_folder_refused(s):
    """A second setup with /D= naming another folder than the installed copy's: exit code 4, nothing in the
    other folder, and the installed copy, its service, firewall rules and Add/Remove entry as they were."""
    data, _ = installed_with_service(s)
    setup, new_exe = second_setup(s)
    before = {name: s.reg_query(UNINSTALL_KEY, name) for name in ("InstallLocation", "UninstallString")}
    config = fields(s.driver.run("service-config", "zentick").first).get("path")
    calls = len(netsh_read(s, NETSH_CALLS))
    rc = run_setup(s, setup, "/D=C:\\Elsewhere\\Zentick")
    s.check_equal(rc, EXIT_OTHER_FOLDER, "the setup refuses with exit code 4")
    s.check(not os.path.exists(unix(s, "C:\\Elsewhere")), "nothing is put into the other folder")
    s.check(installed_program(s) != new_exe, "the installed Zentick.exe is the old one")
    s.check_equal({name: s.reg_query(UNINSTALL_KEY, name) for name in before}, before,
                  "the Add/Remove entry still names the installed copy")
    s.check_equal(fields(s.driver.run("service-config", "zentick").first).get("path"), config,
                  "the service still runs the installed program")
    s.check_equal(status(s)["state"] if status(s) else None, RUNNING, "and was never stopped")
    s.check_equal(len(lines_ending(s.log_lines(folder=data), START_LINE)), 1, "one start line in its log")
    s.check_equal(netsh_read(s, NETSH_CALLS)[calls:], [], "no firewall rule is changed")

    # Page by page, the folder page says no to another folder and stays.
    runner, window = setup_on_folder_page(s, setup)
    page = [c for c in s.driver.controls(window)[1] if c.get("class") == "#32770" and c.get("visible") == "1"]
    s.require(page, "the folder page's dialog is found")
    s.driver.set_text(page[0]["hwnd"], FOLDER_EDIT, "C:\\Elsewhere\\Zentick")
    s.driver.click(window, NEXT)
    box = s.driver.msgbox(10000, button=IDOK)
    s.check(box and "an upgrade installs there" in box.get("text", "") and "uninstall it first" in box.get("text", ""),
            "a message says the upgrade goes where Zentick is installed, and how to move it", box)
    time.sleep(0.5)
    s.check_equal(s.driver.get_text(window, NEXT), "&Install", "the folder page stays")
    s.driver.click(window, IDCANCEL)
    s.driver.msgbox(3000, button=IDYES)  # whether to quit
    s.check(wait_until(lambda: runner.poll() is not None, 15), "the setup ends on Cancel")
    s.check(not os.path.exists(unix(s, "C:\\Elsewhere")), "nothing is put into the other folder")
    s.check_equal(status(s)["state"] if status(s) else None, RUNNING, "the service runs on")

    # The same folder, written differently, is the installed copy: the upgrade goes ahead.
    rc = run_setup(s, setup, "/D=" + INSTALL_FOLDER.lower())
    s.check_equal(rc, 0, "the setup with /D= naming the installed folder (with another case) upgrades")
    s.check(installed_program(s) == new_exe, "the new Zentick.exe is installed")
    check_running_again(s, data, 2)


@scenario(timeout=240)
def release_uninstall_program_held(s):
    """Zentick.exe held open while the uninstaller runs: silently, its working copy ends with 3010 and
    Zentick.exe is left for the next restart (listed in PendingFileRenameOperations) with everything else
    gone; page by page, it says so."""
    install(s)
    mark = "C:\\uninstall.mark"
    holder = hold_file(s, INSTALL_FOLDER + "Zentick.exe", mark)
    r = s.wine([INSTALL_FOLDER + "Uninstall.exe", "/S"], timeout=60, cwd=os.path.join(s.prefix, "drive_c"))
    s.check_equal(r.returncode, 0, "the silent uninstall starts its working copy")
    # The uninstaller goes on in a copy of itself (Un.exe in the temporary folder).
    done = s.driver.run("process-exit", "Un.exe", "90000", timeout=120)
    s.check_equal(done.first, "exit=%d" % EXIT_RESTART_NEEDED, "which ends with 3010: done, restart needed")
    s.check_equal(files_in(unix(s, INSTALL_FOLDER)), ["Zentick.exe"], "only the held Zentick.exe is left")
    s.check_equal(s.reg_query(UNINSTALL_KEY, "DisplayName"), None, "the Add/Remove entry is gone")
    pending = s.reg_query(SESSION_MANAGER, "PendingFileRenameOperations") or ""
    s.check(INSTALL_FOLDER + "Zentick.exe" in pending, "Zentick.exe is deleted at the next restart", pending)
    s.check(INSTALL_FOLDER + "\\" in pending or INSTALL_FOLDER.rstrip("\\") + "\\\\" in pending or
            INSTALL_FOLDER.rstrip("\\") in pending, "and its folder after it", pending)
    release_file(s, holder, mark)

    install(s)
    holder = hold_file(s, INSTALL_FOLDER + "Zentick.exe", mark)
    runner = s.processes.start(["wine", INSTALL_FOLDER + "Uninstall.exe"], env=s.env(),
                               cwd=os.path.join(s.prefix, "drive_c"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = s.driver.find_window("#32770", UNINSTALL_TITLE, 20000, visible=True)
    s.require(window, "the uninstaller's window opens")
    s.driver.click(window, NEXT)  # Uninstall
    box = s.driver.msgbox(60000, button=IDOK)
    s.check(box and "deleted when Windows restarts" in box.get("text", ""),
            "a message says the files in use are deleted at the next restart", box)
    s.check(wait_until(lambda: s.driver.get_text(window, NEXT) == "&Close", 15), "the uninstall ends",
            s.driver.get_text(window, NEXT))
    s.driver.click(window, NEXT)
    s.check(s.driver.wait_gone(window, 15000), "the uninstaller's window closes")
    s.check_equal(s.reg_query(UNINSTALL_KEY, "DisplayName"), None, "the Add/Remove entry is gone")
    release_file(s, holder, mark)
