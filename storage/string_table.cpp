// The string table: reading "Strings.txt" into slots, the built-in default,
// and putting slot texts on dialog controls.
#include "storage/string_table.h"
#include <cstring>
#include "platform/files.h"
#include "platform/resources.h"
#include "storage/locations.h"
#include "storage/text_lines.h"

namespace {
// Each slot has one byte more than its 50 characters, so a text that fills
// its slots exactly keeps its terminator and never runs on into the next
// text. Numbering is unchanged: a text still takes ceil(L / 50) slots.
constexpr int SlotStride = SlotSize + 1;
// Filled once on the main thread before any other thread starts; read-only
// afterwards.
char StringTable[TableSlots * SlotStride];
// The slots the last reading filled, a long text's continuation included.
bool Filled[TableSlots];

constexpr char StringsFile[] = "Strings.txt";
constexpr int MinTextLength = 2;
}  // namespace

const char* slot(int n) {
    if (n < 0 || n >= TableSlots) return "";
    return StringTable + n * SlotStride;
}

int readStrings(TextLines& lines) {
    memset(StringTable, 0, sizeof StringTable);
    memset(Filled, 0, sizeof Filled);
    int j = 0;
    while (lines.next()) {
        // Every text, its terminator included, stays inside the table.
        if (size_t(j) * SlotStride + size_t(lines.length()) + 1 > sizeof StringTable) break;
        memcpy(StringTable + j * SlotStride, lines.text(), size_t(lines.length()) + 1);
        int end = j + (lines.length() + SlotSize - 1) / SlotSize;
        for (; j < end && j < TableSlots; ++j) Filled[j] = true;
        j = end;
    }
    return j;
}

bool loadDefaultStrings() {
    const char* data;
    int size;
    if (!defaultResource(DefaultStringsResource, &data, &size)) return false;
    TextLines lines(data, size, MinTextLength);
    return readStrings(lines) >= SlotCount;
}

namespace {
// The added slots a file left empty take the built-in texts, so that a
// translation made for an older version still shows every text.
// (A slot that holds the end of a long text is the file's, even when only
// that text's terminator falls into it.)
void fillAddedSlots() {
    static char loaded[sizeof StringTable];
    static bool filled[TableSlots];
    memcpy(loaded, StringTable, sizeof StringTable);
    memcpy(filled, Filled, sizeof Filled);
    if (loadDefaultStrings()) {
        for (int n = AddedSlotFirst; n < TableSlots; ++n)
            if (!filled[n]) memcpy(loaded + n * SlotStride, StringTable + n * SlotStride, SlotStride);
    }
    memcpy(StringTable, loaded, sizeof StringTable);
    memcpy(Filled, filled, sizeof Filled);
}
}  // namespace

bool writeDefaultStrings(const char* path) {
    const char* data;
    int size;
    if (!defaultResource(DefaultStringsResource, &data, &size)) return false;
    FileHandle f = fileOpen(path, FileOpen::CreateAlways);
    if (f == InvalidFile) return false;
    bool written = fileWrite(f, data, size);
    fileClose(f);
    // A cut-off copy (a full disk) would fail every later start: leave none.
    if (!written) fileDelete(path);
    return written;
}

bool loadStringTable() {
    char path[TextSize];
    copyText(path, dataDir);
    appendText(path, StringsFile);
    // Shared and waited for, like the settings: another instance starting
    // at the same moment reads the same file.
    FileError here = FileError::None, beside = FileError::None;
    FileHandle f = fileOpenWaiting(path, FileOpen::ReadExistingShared, &here);
    if (f == InvalidFile) {
        char other[TextSize];
        copyText(other, programDir);
        appendText(other, StringsFile);
        f = fileOpenWaiting(other, FileOpen::ReadExistingShared, &beside);
    }
    // Neither folder has one: write the default into dataDir and read that,
    // so the user has a file to translate. A file that is there but could
    // not be read is never written over.
    if (f == InvalidFile && here == FileError::Missing && beside == FileError::Missing && writeDefaultStrings(path))
        f = fileOpen(path, FileOpen::ReadExistingShared);
    if (f == InvalidFile) {
        // No file could be read or written (a read-only folder, a file held
        // by another program): run on with the built-in texts rather than end.
        memset(StringTable, 0, sizeof StringTable);
        return loadDefaultStrings();
    }
    TextLines lines(f, MinTextLength);
    int filled = readStrings(lines);
    fileClose(f);
    if (filled < SlotCount) return false;
    fillAddedSlots();
    return true;
}

void applyControlTexts(Window w, const SlotControl* table) {
    for (const SlotControl* p = table; p->slot != SlotTableEnd; ++p) setControlText(w, p->control, slot(p->slot));
}

void applyControlTips(Window w, const SlotControl* table) {
    for (const SlotControl* p = table; p->slot != SlotTableEnd; ++p) setControlTip(w, p->control, slot(p->slot));
}
