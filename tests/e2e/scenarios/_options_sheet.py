"""Working the Options sheet the way a user does, for the service and scan
scenarios: open it from the main window, show a page, press its buttons."""

from e2elib import fields

PSM_SETCURSEL, PSM_GETCURRENTPAGEHWND = 0x465, 0x476
IDOK, IDCANCEL = 1, 2
SERVERS_PAGE, AUTO_PAGE, SYSTEM_PAGE, MISC_PAGE = 0, 1, 2, 3
OPTIONS_COMMAND = 101
SHEET_TITLE = "Zentick 1.4"


def open_sheet(s, main):
    """The Options button; returns the sheet's window, None when none shows."""
    s.driver.command(main, OPTIONS_COMMAND)
    return s.driver.find_window("#32770", SHEET_TITLE, 10000, visible=True)


def show_page(s, sheet, index):
    """Switches to the page at index (as a click on its tab); returns the page's window."""
    s.driver.run("send", sheet, PSM_SETCURSEL, index, 0)
    return current_page(s, sheet)


def current_page(s, sheet):
    r = s.driver.run("send", sheet, PSM_GETCURRENTPAGEHWND, 0, 0)
    value = int(fields(r.first).get("result", "0")) if r.ok else 0
    return "0x%08x" % value if value else None


def press(s, sheet, button):
    """A click on OK (IDOK) or Cancel (IDCANCEL). Under Wine PSM_PRESSBUTTON
    from another process does not press OK."""
    return s.driver.click(sheet, button)
