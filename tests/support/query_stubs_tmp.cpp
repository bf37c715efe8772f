// Temporary stand-in for the server list's fetch until its module exists; the
// real definition wins over this weak one.
#include <cstdio>
#include <cstring>
#include "storage/locations.h"
#include "storage/server_list.h"
#include "storage/text.h"

__attribute__((weak)) bool readServerList(int entry, char* out) {
    char path[600];
    findDataFile("ServFile.txt", path);
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char line[600];
    size_t count = 0;
    bool comment = false;
    int found = 0, c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') continue;
        if (c == '#') { comment = true; continue; }
        if (c == '\r') {
            line[count] = 0;
            if (!comment && count >= 3 && ++found == entry) {
                copyText(out, line);
                fclose(f);
                return true;
            }
            count = 0;
            comment = false;
            continue;
        }
        if (count < sizeof line - 1) line[count++] = char(c);
    }
    fclose(f);
    return false;
}
