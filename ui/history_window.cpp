// The History window: the readings of the history file drawn as a chart of
// offsets over local time, double-buffered, with the span buttons, the
// drift above and the newest reading below. Axes, ticks and texts come from
// ui/history_chart; this file only draws them.
#include "ui/history_window.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>
#include "base/text.h"
#include "platform/clock.h"
#include "platform/time_convert.h"
#include "process/main.h"
#include "resources/resource.h"
#include "storage/history.h"
#include "storage/string_table.h"
#include "ui/dpi.h"
#include "ui/history_chart.h"

namespace {
constexpr char ClassName[] = "ZentickHistory";
constexpr UINT HistoryChangedMessage = WM_APP + 27;
// Slots 300 to 303 hold the four span buttons' texts. create() adds the button's index to SlotDay,
// so they must stay in the order of HistorySpan and of the button ids.
constexpr int SlotHistory = 299, SlotDay = 300, SlotNewest = 309, SlotOffset = 310, SlotRoundTrip = 311,
              SlotNoReadings = 312, SlotFailed = 314;
constexpr int IdDrift = IDC_HISTORY_DRIFT, IdNewest = IDC_HISTORY_NEWEST;
constexpr int MaxTimeTicks = 8, MaxOffsetTicks = 8;

// The colours a test finds again in the drawn bitmap.
constexpr COLORREF PointColour = RGB(0, 70, 180), LineColour = RGB(120, 160, 220), ZeroColour = RGB(64, 64, 64),
                   GridColour = RGB(225, 225, 225), CorrectionColour = RGB(230, 120, 0),
                   FailureColour = RGB(200, 0, 0), TextColour = RGB(0, 0, 0);

// Null while no window is open. create() fills it last and WM_DESTROY clears it; atomic, so that
// historyAppended can read it from another thread.
std::atomic<HWND> shownWindow{nullptr};
// Set by every append; the tray tip reads the history again only after one.
std::atomic<bool> tipStale{true};

// loadReadings fills this and drawChart reads it at each paint. readings and localTimes run in
// parallel: index i means the same reading in both, so they must be refilled and cleared together.
struct State {
    std::vector<HistoryReading> readings;
    std::vector<uint64_t> localTimes;  // of the readings, converted once per load
    Drift drift;
    // WM_DESTROY leaves this alone, so a window opened again starts with the span last chosen.
    HistorySpan span = HistorySpan::All;
    // Owned here: made in create() before the children that use it, deleted in WM_DESTROY.
    HFONT font = nullptr;
};
State state;

// The tip's flag is set whether or not the window is open. The message is posted, not sent, so the
// caller does not wait while the history is read and drawn again.
void historyAppended() {
    tipStale.store(true);
    if (HWND w = shownWindow.load()) PostMessageA(w, HistoryChangedMessage, 0, 0);
}

SystemTime localFields(uint64_t utc) { return fileTimeToSystemTime(fileTimeToLocal(utc)); }

// The tick is already local time, so it is split into fields without another conversion.
void tickLabel(const TimeTick& t, char* out, int size) {
    SYSTEMTIME st;
    SystemTime f = fileTimeToSystemTime(t.at);
    // Relies on SystemTime having the layout of the Windows SYSTEMTIME.
    memcpy(&st, &f, sizeof st);
    // The quotes make the colon literal, so 21:04 reads the same in any locale, while the month
    // names follow the user's.
    const char* picture = t.label == TickLabel::Time ? "HH':'mm" : t.label == TickLabel::Day ? "d MMM"
                          : t.label == TickLabel::Month ? "MMM yyyy" : "yyyy";
    int n = t.label == TickLabel::Time ? GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, picture, out, size)
                                       : GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, picture, out, size);
    // Both calls return 0 on failure; the caller takes strlen of the label, so it must end up as a
    // valid empty string.
    if (n <= 0) out[0] = 0;
}

// "Newest reading: 21:04:05, time.example, offset -12.3 ms, round trip 4 ms"
void newestText(char* out) {
    if (state.readings.empty()) {
        copyText(out, slot(SlotNoReadings));
        return;
    }
    // The last element counts as the newest; nothing here sorts the readings.
    const HistoryReading& r = state.readings.back();
    char time[TextSize];
    formatTime(localFields(r.when), nullptr, time, sizeof time);
    copyText(out, slot(SlotNewest));
    appendText(out, time);
    appendText(out, ", ");
    appendText(out, r.server.c_str());
    if (r.hasOffset) {
        appendText(out, slot(SlotOffset));
        appendText(out, offsetText(double(r.offset) / double(TicksPerSecond)).c_str());
    }
    if (r.hasRoundTrip) {
        appendText(out, slot(SlotRoundTrip));
        appendNumber(out, r.roundTripMs);
        appendText(out, " ms");
    }
    if (r.action == ReadingAction::Failed) {
        appendText(out, slot(SlotFailed));
        appendText(out, r.text.c_str());
    }
}

// Reads the whole history and sets both text lines, so the child controls must exist by now. It
// does not redraw the chart: a caller with a window already on screen invalidates it afterwards.
void loadReadings(HWND window) {
    state.readings = readHistory();
    state.localTimes.clear();
    // Converted here because every paint goes through the local times several times.
    for (const HistoryReading& r : state.readings) state.localTimes.push_back(fileTimeToLocal(r.when));
    state.drift = historyDrift(state.readings);
    char text[TextSize];
    // Up to 599 characters and the final null: the buffer needs at least 600 bytes.
    driftText(state.drift, text);
    SetDlgItemTextA(window, IdDrift, text);
    newestText(text);
    SetDlgItemTextA(window, IdNewest, text);
}

// The layout, in pixels of this screen.
struct Layout {
    RECT plot;
    int buttonsBottom;
};
Layout layout(const RECT& client) {
    Layout l;
    // The same margin of 8 and button height of 24 as in placeChildren; change them together.
    l.buttonsBottom = scaledPixels(8 + 24);
    l.plot.left = client.left + scaledPixels(64);
    l.plot.right = client.right - scaledPixels(16);
    // At 100 % scaling the buttons end at 32 and the plot starts at 74. The drift line takes 38 to
    // 56, which leaves 18 pixels for the unit's name above the axis.
    l.plot.top = l.buttonsBottom + scaledPixels(8 + 18 + 16);
    // From the foot up: a margin of 8, the newest reading's line of 18, and 22 for the time
    // labels.
    l.plot.bottom = client.bottom - scaledPixels(8 + 18 + 22);
    // A window dragged very small would otherwise turn the plot inside out and give chartX a width
    // of zero or less.
    if (l.plot.right < l.plot.left + 10) l.plot.right = l.plot.left + 10;
    if (l.plot.bottom < l.plot.top + 10) l.plot.bottom = l.plot.top + 10;
    return l;
}

// LineTo leaves out the end pixel, so a line to p.right stops just short of the frame's edge.
void line(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

// Works from state alone and paints from back to front: grid, frame and zero line, corrections and
// failures, then the trace and its points. Every object selected into the DC is replaced before it
// is deleted, since GDI does not delete a pen or brush properly while it is selected.
void drawChart(HDC dc, const RECT& client) {
    HBRUSH background = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(dc, &client, background);
    DeleteObject(background);
    Layout l = layout(client);
    const RECT& p = l.plot;
    // Offsets are placed a little inside the frame, so a point at either end shows whole.
    int inset = scaledPixels(6);
    // The smallest plot is 10 pixels high, and two insets of 6 would leave -2; the height is kept
    // at 1 or more.
    int width = p.right - p.left, top = p.top + inset, height = std::max(1, int(p.bottom - p.top) - 2 * inset);
    HGDIOBJ oldFont = SelectObject(dc, state.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, TextColour);

    // The present time is passed as the newest, so the right end moves on with each paint even
    // without new readings. With no readings oldest equals now, and spanRange still gives All an
    // hour.
    uint64_t now = fileTimeToLocal(clockNow()), oldest = now;
    for (uint64_t t : state.localTimes) oldest = std::min(oldest, t);
    TimeRange range = spanRange(state.span, oldest, now);

    // The offsets in the span decide the offset axis.
    double low = 0, high = 0;
    // low and high start at 0, so the axis includes zero: offsets of -0.010 and -0.002 s give
    // -0.010 to 0. Readings outside the span have no say in the scale.
    for (size_t i = 0; i < state.readings.size(); ++i) {
        const HistoryReading& r = state.readings[i];
        uint64_t t = state.localTimes[i];
        if (!r.hasOffset || t < range.from || t > range.to) continue;
        double s = double(r.offset) / double(TicksPerSecond);
        low = std::min(low, s);
        high = std::max(high, s);
    }
    OffsetAxis axis = offsetAxis(low, high, MaxOffsetTicks);

    int thin = std::max(1, scaledPixels(1));
    HPEN grid = CreatePen(PS_SOLID, thin, GridColour);
    HGDIOBJ oldPen = SelectObject(dc, grid);
    char label[64];
    // Offset ticks with their labels on the left, the unit above them.
    SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    // Text is placed by its baseline; lowering it by half the digits' height centres it on the
    // grid line. An ascent of 11 and a descent of 2 give 4 pixels.
    int half = (tm.tmAscent - tm.tmDescent) / 2;
    for (int i = 0;; ++i) {
        // Multiplied rather than summed, so rounding errors do not pile up. The half step of
        // tolerance below keeps the last tick: from -2 to 1 by 0.5, i = 6 gives 1 and is drawn,
        // while 1.5 is beyond 1.25 and ends the loop. The step must be above zero.
        double v = axis.low + i * axis.step;
        if (v > axis.high + axis.step / 2) break;
        int y = chartY(v, axis, top, height);
        line(dc, p.left, y, p.right, y);
        std::string text = offsetLabel(v, axis);
        TextOutA(dc, p.left - scaledPixels(6), y + half, text.c_str(), int(text.size()));
    }
    SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
    TextOutA(dc, client.left + scaledPixels(8), p.top - scaledPixels(6), axis.unitName, int(strlen(axis.unitName)));

    // Time ticks in local time, labelled below the plot.
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    for (const TimeTick& t : timeTicks(range, MaxTimeTicks)) {
        int x = chartX(t.at, range, p.left, width);
        line(dc, x, p.top, x, p.bottom);
        tickLabel(t, label, sizeof label);
        TextOutA(dc, x, p.bottom + scaledPixels(4), label, int(strlen(label)));
    }
    SelectObject(dc, oldPen);
    DeleteObject(grid);

    // Frame and zero line.
    HPEN zero = CreatePen(PS_SOLID, thin, ZeroColour);
    SelectObject(dc, zero);
    // With a filled brush the Rectangle would cover the grid just drawn.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // Rectangle leaves out its right and bottom edges; the added 1 puts the frame on p.right and
    // p.bottom themselves.
    Rectangle(dc, p.left, p.top, p.right + 1, p.bottom + 1);
    int y0 = chartY(0, axis, top, height);
    line(dc, p.left, y0, p.right, y0);
    SelectObject(dc, oldPen);
    DeleteObject(zero);

    // Corrections as marks down the plot, failures as ticks at its foot.
    HPEN correction = CreatePen(PS_SOLID, thin, CorrectionColour), failure = CreatePen(PS_SOLID, thin * 2, FailureColour);
    int mark = scaledPixels(5);
    for (size_t i = 0; i < state.readings.size(); ++i) {
        const HistoryReading& r = state.readings[i];
        uint64_t t = state.localTimes[i];
        if (t < range.from || t > range.to) continue;
        int x = chartX(t, range, p.left, width);
        // A correction is marked whether or not it has an offset. A failed reading gets a tick
        // only without one; with an offset it appears as a point below.
        if (r.action == ReadingAction::Corrected) {
            SelectObject(dc, correction);
            // With a mark of 5, five pixels are drawn and five skipped; the minimum cuts the last
            // dash at the plot's foot. Drawing the dashes singly works at any pen width, whereas a
            // PS_DASH pen from CreatePen needs a width of 1.
            for (int y = p.top; y < p.bottom; y += 2 * mark) line(dc, x, y, x, std::min<int>(y + mark, p.bottom));
            POINT triangle[3] = {{x - mark, p.top}, {x + mark, p.top}, {x, p.top + mark}};
            HBRUSH fill = CreateSolidBrush(CorrectionColour);
            SelectObject(dc, fill);
            Polygon(dc, triangle, 3);
            SelectObject(dc, GetStockObject(NULL_BRUSH));
            DeleteObject(fill);
        } else if (r.action == ReadingAction::Failed && !r.hasOffset) {
            SelectObject(dc, failure);
            line(dc, x, p.bottom - mark, x, p.bottom);
        }
    }
    SelectObject(dc, oldPen);
    DeleteObject(correction);
    DeleteObject(failure);

    // The offsets: a line through them, then each as a point.
    HRGN clip = CreateRectRgn(p.left, p.top, p.right + 1, p.bottom + 1);
    SelectClipRgn(dc, clip);
    HPEN through = CreatePen(PS_SOLID, thin, LineColour);
    SelectObject(dc, through);
    // A long history has many readings to a column of pixels: each column is
    // drawn once, from its lowest to its highest reading, so the drawing
    // takes as many steps as the plot is wide, whatever the readings.
    struct Column {
        // All but x and count are pixel rows. Rows grow downwards, so low, the smallest row,
        // belongs to the largest offset. first and last follow the order of the readings.
        int x, first, last, low, high, count;
        // Only the first four rows are kept, enough to draw a sparse column point by point.
        int ys[4];
    };
    std::vector<Column> columns;
    for (size_t i = 0; i < state.readings.size(); ++i) {
        const HistoryReading& r = state.readings[i];
        uint64_t t = state.localTimes[i];
        if (!r.hasOffset || t < range.from || t > range.to) continue;
        int x = chartX(t, range, p.left, width), y = chartY(double(r.offset) / double(TicksPerSecond), axis, top, height);
        // Only the latest column is compared, so readings share one when they follow each other at
        // the same x. A new column starts with a count of 0, as the reading is counted below.
        if (columns.empty() || columns.back().x != x) columns.push_back({x, y, y, y, y, 0, {}});
        Column& c = columns.back();
        c.last = y;
        c.low = std::min(c.low, y);
        c.high = std::max(c.high, y);
        if (c.count < 4) c.ys[c.count] = y;
        ++c.count;
    }
    std::vector<POINT> trace;
    for (const Column& c : columns) {
        // One reading gives one vertex, two give first and last, more give four. Rows 50, 20, 80,
        // 40 become 50, 20, 80, 40; a thousand readings in the column still make four vertices,
        // and the line enters and leaves at the right heights.
        trace.push_back({c.x, c.first});
        if (c.count > 2) {
            trace.push_back({c.x, c.low});
            trace.push_back({c.x, c.high});
        }
        if (c.count > 1) trace.push_back({c.x, c.last});
    }
    // Polyline needs at least two points; a single reading shows only as its dot.
    if (trace.size() > 1) Polyline(dc, trace.data(), int(trace.size()));
    HPEN pointPen = CreatePen(PS_SOLID, 1, PointColour);
    HBRUSH pointBrush = CreateSolidBrush(PointColour);
    SelectObject(dc, pointPen);
    SelectObject(dc, pointBrush);
    int radius = scaledPixels(3);
    for (const Column& c : columns) {
        // Up to four readings all have their row in ys and get a dot each. Ellipse and FillRect
        // leave out the right and bottom edges, so the added 1 centres the shape: a radius of 3
        // covers x - 3 to x + 3.
        if (c.count <= 4) {
            for (int k = 0; k < c.count; ++k)
                Ellipse(dc, c.x - radius, c.ys[k] - radius, c.x + radius + 1, c.ys[k] + radius + 1);
        } else {
            // Points this close together merge into a band anyway.
            RECT band{c.x - radius, c.low - radius, c.x + radius + 1, c.high + radius + 1};
            FillRect(dc, &band, pointBrush);
        }
    }
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(through);
    DeleteObject(pointPen);
    DeleteObject(pointBrush);
    // The font stays alive: it belongs to state and serves the next paint too.
    SelectObject(dc, oldFont);
}

// The whole client area drawn off screen and copied in one go: no flicker.
void paint(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    HDC memory = CreateCompatibleDC(dc);
    // Made from the target DC, not from memory: a new memory DC holds a one-pixel monochrome
    // bitmap, and a bitmap compatible with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    drawChart(memory, client);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

// Made with no size; placeChildren gives it its place. state.font must exist already.
HWND child(HWND window, const char* cls, const char* text, DWORD style, int id) {
    HWND c = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                             reinterpret_cast<HMENU>(INT_PTR(id)), moduleHandle, nullptr);
    SendMessageA(c, WM_SETFONT, WPARAM(state.font), FALSE);
    return c;
}

void placeChildren(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    int m = scaledPixels(8), w = scaledPixels(64), h = scaledPixels(24), line = scaledPixels(18);
    // The four ids must be consecutive from IDC_HISTORY_DAY. At 100 % scaling the buttons start at
    // 8, 76, 144 and 212.
    for (int i = 0; i < 4; ++i)
        MoveWindow(GetDlgItem(window, IDC_HISTORY_DAY + i), m + i * (w + scaledPixels(4)), m, w, h, TRUE);
    MoveWindow(GetDlgItem(window, IdDrift), m, m + h + scaledPixels(6), client.right - 2 * m, line, TRUE);
    MoveWindow(GetDlgItem(window, IdNewest), m, client.bottom - m - line, client.right - 2 * m, line, TRUE);
}

// The order matters: the font before the children, the children before they are placed and given
// texts.
void create(HWND window) {
    LOGFONTA lf{};
    // A negative height asks for the size of the characters without the internal leading. 8 points
    // at 96 dpi are 10.67 pixels, which MulDiv rounds to -11 here.
    lf.lfHeight = -MulDiv(8, screenDpi(), 72);
    lf.lfCharSet = DEFAULT_CHARSET;
    copyText(lf.lfFaceName, "MS Shell Dlg", sizeof lf.lfFaceName);
    state.font = CreateFontIndirectA(&lf);
    // WS_GROUP on the first button alone puts all four into one group, in which a click releases
    // the others.
    for (int i = 0; i < 4; ++i)
        child(window, "BUTTON", slot(SlotDay + i), BS_AUTORADIOBUTTON | BS_PUSHLIKE | (i == 0 ? WS_GROUP : 0),
              IDC_HISTORY_DAY + i);
    CheckDlgButton(window, IDC_HISTORY_DAY + int(state.span), BST_CHECKED);
    child(window, "STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX, IdDrift);
    child(window, "STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX, IdNewest);
    placeChildren(window);
    loadReadings(window);
    // Last, so that a change is posted only to a window whose controls are ready for it.
    shownWindow.store(window);
}

LRESULT CALLBACK historyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            create(window);
            return 0;
        case WM_SIZE:
            placeChildren(window);
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            paint(window, dc);
            EndPaint(window, &ps);
            return 0;
        }
        // The caller brings its own DC, so there is no BeginPaint; the chart is drawn just as on
        // screen.
        case WM_PRINTCLIENT:
            paint(window, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_CTLCOLORSTATIC:
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            // A system brush: nobody here has to delete it.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            if (id >= IDC_HISTORY_DAY && id <= IDC_HISTORY_ALL) {
                // The cast holds only while the button ids run in the order of HistorySpan. The
                // readings need no reload, as the range is worked out at each paint.
                state.span = HistorySpan(id - IDC_HISTORY_DAY);
                CheckRadioButton(window, IDC_HISTORY_DAY, IDC_HISTORY_ALL, id);
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        }
        case HistoryChangedMessage:
            loadReadings(window);
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_DESTROY:
            // Cleared first, so that later appends no longer post to this window and
            // openHistoryWindow makes a new one.
            shownWindow.store(nullptr);
            state.readings.clear();
            state.localTimes.clear();
            if (state.font) DeleteObject(state.font);
            state.font = nullptr;
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
}  // namespace

void registerHistoryWindow(HWND mainWindow) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_HREDRAW;
    wc.lpfnWndProc = historyWindowProc;
    wc.hInstance = moduleHandle;
    wc.hIcon = bigIcon;
    wc.hIconSm = smallIcon;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = ClassName;
    RegisterClassExA(&wc);
    // FALSE gives the window's own copy of the system menu to change. The item arrives at the main
    // window as WM_SYSCOMMAND with CMD_HISTORY.
    if (HMENU menu = GetSystemMenu(mainWindow, FALSE)) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, CMD_HISTORY, slot(SlotHistory));
    }
    setHistoryListener(historyAppended);
}

void openHistoryWindow() {
    if (HWND open = shownWindow.load()) {
        ShowWindow(open, SW_RESTORE);
        SetForegroundWindow(open);
        return;
    }
    // WS_CLIPCHILDREN keeps the copied bitmap from painting over the buttons and text lines.
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // 640 by 400 is the client area wanted. AdjustWindowRectEx moves left and top below zero for
    // the frame, so the window's size is the difference of the edges.
    RECT r{0, 0, scaledPixels(640), scaledPixels(400)};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    HWND w = CreateWindowExA(0, ClassName, slot(SlotHistory), style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, moduleHandle, nullptr);
    if (!w) return;
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
}

void historyTip(char* out) {
    static char text[TextSize] = {};
    // The flag is cleared before the history is read: a reading appended meanwhile sets it again
    // and the next call reads anew. Cleared afterwards, that reading would be missed. It starts as
    // true, so the first call fills the text kept between calls.
    if (tipStale.exchange(false)) {
        Drift d = historyDrift(readHistory());
        driftTip(d, text);
    }
    copyText(out, text);
}
