// The server list: the built-in default written when missing, and the two
// ways of reading it (every entry into a combo box, or one entry by number).
#include "storage/server_list.h"
#include "base/process_flags.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "storage/shared_access.h"
#include "storage/text_lines.h"

namespace {
constexpr char ServerFile[] = "ServFile.txt";

// Every reader of this program shares the file with the others (the sheet's
// Refresh and the status thread's fetch often meet), and a program that
// holds it open, an editor saving it say, is waited for.
FileHandle openServerList(FileError* why = nullptr, bool waitForHold = true) {
    char path[TextSize];
    findDataFile(ServerFile, path);
    return waitForHold ? fileOpenWaiting(path, FileOpen::ReadExistingShared, why)
                       : fileOpen(path, FileOpen::ReadExistingShared, why);
}
}  // namespace

void createServerListIfMissing() {
    char path[TextSize];
    findDataFile(ServerFile, path);
    if (fileExists(path)) return;
    FileHandle f;
    const char* data;
    int size;
    if (!defaultResource(DefaultServersResource, &data, &size) ||
        (f = fileOpen(path, FileOpen::CreateAlways)) == InvalidFile) {
        serverListUnusable = 1;
        return;
    }
    // Written through: the user may open the list for editing at once.
    bool written = fileWrite(f, data, size) && fileFlush(f);
    fileClose(f);
    // A cut-off copy (a full disk) would never be written again: leave none.
    if (!written) {
        fileDelete(path);
        serverListUnusable = 1;
    }
}

bool readServerList(int entry, char* out, FileError* why, bool waitForHold) {
    FileError error = FileError::None;
    FileHandle f = entry < 1 ? InvalidFile : openServerList(&error, waitForHold);
    if (why) *why = error == FileError::Held ? FileError::Held : FileError::None;
    if (f == InvalidFile) return false;
    TextLines lines(f, MinServerLength);
    int n = 0;
    bool found = false;
    while (!found && lines.next()) {
        if (++n == entry) {
            copyText(out, lines.text());
            found = true;
        }
    }
    fileClose(f);
    return found;
}

int fillServerList(Window w, int comboId) {
    FileError why = FileError::None;
    FileHandle f = openServerList(&why);
    if (f == InvalidFile) return why == FileError::Held ? ListHeld : 0;
    TextLines lines(f, MinServerLength);
    int n = 0;
    while (lines.next()) comboInsert(w, comboId, n++, lines.text());
    fileClose(f);
    return n;
}

int refreshServerCombo(Window w, int comboId) {
    comboReset(w, comboId);
    int n = fillServerList(w, comboId);
    // A list that stayed held is there all the same: nothing is switched.
    if (n == ListHeld) {
        comboSelect(w, comboId, load(settings.serverIndex));
        return 0;
    }
    serverListUnusable = n == 0 ? 1 : 0;
    // Without a list a run has nothing to fetch: fall back to Manual A.
    if (n == 0 && load(settings.serverSource) == 0) store(settings.serverSource, 1);
    comboSelect(w, comboId, load(settings.serverIndex));
    return n;
}
