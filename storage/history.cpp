// The history file: the line format and its reader, and the bounded append.
#include "storage/history.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "base/text.h"
#include "platform/files.h"
#include "platform/time_convert.h"
#include "storage/locations.h"

namespace {
constexpr int64_t Ticks = 10000000;  // 100-ns units in a second

// Readings come from every thread of the program, and its file is opened
// without sharing: the lock keeps two appends of ours from waiting on each other.
std::mutex historyMutex;
std::atomic<void (*)()> historyListener{nullptr};
// The file's size after our last append and the readings it held then, so
// an append need not count them again; another writer changes the size.
int64_t knownSize = -1;
size_t knownLines = 0;

void historyPath(const char* name, char* out) {
    copyText(out, dataDir);
    appendText(out, name);
}

const char* const ActionNames[] = {"checked", "corrected", "failed"};
const char* const KindNames[] = {"Check", "Correct", "AutoCheck", "AutoSync", "/q", "Service", "Start", "zcheck"};

void appendDigits(std::string& out, uint64_t value, int width) {
    char digits[24];
    snprintf(digits, sizeof digits, "%0*llu", width, (unsigned long long)value);
    out += digits;
}

// A signed amount of 100-ns units as seconds with `decimals` (0 or 7) digits.
void appendSeconds(std::string& out, int64_t amount, int decimals) {
    uint64_t magnitude = amount < 0 ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
    if (decimals == 0) magnitude = (magnitude + Ticks / 2) / Ticks * Ticks;
    if (amount < 0 && magnitude != 0) out += '-';
    appendDigits(out, magnitude / Ticks, 1);
    if (decimals) {
        out += '.';
        appendDigits(out, magnitude % Ticks, 7);
    }
}

// Quoted when it holds a separator or a quote; a line break would split the
// line, so it becomes a space.
void appendField(std::string& out, const std::string& field) {
    bool quote = field.find_first_of(",\"") != std::string::npos;
    if (quote) out += '"';
    for (char c : field) {
        if (c == '"') out += "\"\"";
        else if (c == '\r' || c == '\n') out += ' ';
        else out += c;
    }
    if (quote) out += '"';
}

std::vector<std::string> splitFields(const char* line, size_t length) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        char c = line[i];
        if (quoted) {
            if (c != '"') fields.back() += c;
            else if (i + 1 < length && line[i + 1] == '"') fields.back() += line[++i];
            else quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool parseNumber(const std::string& s, size_t from, size_t count, uint32_t* out) {
    if (from + count > s.size()) return false;
    uint32_t v = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + uint32_t(s[i] - '0');
    }
    *out = v;
    return true;
}

// "2027-01-02T20:26:08.123Z"
bool parseTime(const std::string& s, uint64_t* out) {
    if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != '.' || s[23] != 'Z')
        return false;
    uint32_t y, mo, d, h, mi, sec, ms;
    if (!parseNumber(s, 0, 4, &y) || !parseNumber(s, 5, 2, &mo) || !parseNumber(s, 8, 2, &d) ||
        !parseNumber(s, 11, 2, &h) || !parseNumber(s, 14, 2, &mi) || !parseNumber(s, 17, 2, &sec) ||
        !parseNumber(s, 20, 3, &ms))
        return false;
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return false;
    SystemTime st{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(sec), uint16_t(ms)};
    *out = systemTimeToFileTime(st);
    return true;
}

// Seconds with up to 7 decimals (more are cut) into 100-ns units.
bool parseSeconds(const std::string& s, int64_t* out) {
    size_t i = 0;
    bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    uint64_t whole = 0, fraction = 0;
    size_t wholeDigits = 0, fractionDigits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++wholeDigits) {
        if (wholeDigits >= 11) return false;  // 10^11 s in 100-ns units still fits
        whole = whole * 10 + uint64_t(s[i] - '0');
    }
    if (wholeDigits == 0) return false;
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            if (fractionDigits < 7) {
                fraction = fraction * 10 + uint64_t(s[i] - '0');
                ++fractionDigits;
            }
        for (; fractionDigits < 7; ++fractionDigits) fraction *= 10;
    }
    if (i != s.size()) return false;
    int64_t v = int64_t(whole * uint64_t(Ticks) + fraction);
    *out = negative ? -v : v;
    return true;
}

// Counts the readings of an open file (its lines less the header) and leaves
// it positioned at its end; also tells whether the last line was ended.
size_t countReadings(FileHandle f, bool* ended) {
    size_t lines = 0;
    char chunk[8192];
    int got;
    char last = '\n';
    while ((got = fileRead(f, chunk, sizeof chunk)) > 0) {
        for (int i = 0; i < got; ++i)
            if (chunk[i] == '\n') ++lines;
        last = chunk[got - 1];
    }
    *ended = last == '\n';
    fileSeekEnd(f);
    return lines > 0 ? lines - 1 : 0;
}

void readFile(const char* name, std::vector<HistoryReading>* out) {
    char path[TextSize];
    historyPath(name, path);
    if (!fileExists(path)) return;
    FileHandle f = fileOpenWaiting(path, FileOpen::ReadExistingShared);
    if (f == InvalidFile) return;
    std::string bytes;
    char chunk[65536];
    int got;
    while ((got = fileRead(f, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(got));
    fileClose(f);
    parseHistoryText(bytes.data(), bytes.size(), out);
}
}  // namespace

const char* readingKindName(ReadingKind kind) {
    size_t i = size_t(kind);
    return i < sizeof KindNames / sizeof KindNames[0] ? KindNames[i] : "";
}

std::string formatHistoryLine(const HistoryReading& r) {
    std::string out;
    SystemTime st = fileTimeToSystemTime(r.when);
    char time[64];
    snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond, st.wMilliseconds);
    out += time;
    for (const std::string* field : {&r.kind, &r.server, &r.address, &r.protocol}) {
        out += ',';
        appendField(out, *field);
    }
    out += ',';
    if (r.hasOffset) appendSeconds(out, r.offset, r.coarse() ? 0 : 7);
    out += ',';
    if (r.hasRoundTrip) {
        appendDigits(out, r.roundTripMs / 1000, 1);
        out += '.';
        appendDigits(out, r.roundTripMs % 1000, 3);
    }
    out += ',';
    out += ActionNames[int(r.action)];
    out += ',';
    if (r.action == ReadingAction::Corrected) appendSeconds(out, r.correction, 7);
    out += ',';
    appendField(out, r.text);
    return out;
}

bool parseHistoryLine(const char* line, size_t length, HistoryReading* out) {
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
    std::vector<std::string> f = splitFields(line, length);
    if (f.size() != 10) return false;
    HistoryReading r;
    if (!parseTime(f[0], &r.when)) return false;
    r.kind = f[1];
    r.server = f[2];
    r.address = f[3];
    r.protocol = f[4];
    r.hasOffset = !f[5].empty();
    if (r.hasOffset && !parseSeconds(f[5], &r.offset)) return false;
    r.hasRoundTrip = !f[6].empty();
    if (r.hasRoundTrip) {
        int64_t rt;
        if (!parseSeconds(f[6], &rt) || rt < 0 || rt / 10000 > UINT32_MAX) return false;
        r.roundTripMs = uint32_t(rt / 10000);
    }
    int action = -1;
    for (int i = 0; i < 3; ++i)
        if (f[7] == ActionNames[i]) action = i;
    if (action < 0) return false;
    r.action = ReadingAction(action);
    if (r.action == ReadingAction::Corrected && !parseSeconds(f[8], &r.correction)) return false;
    r.text = f[9];
    *out = std::move(r);
    return true;
}

void parseHistoryText(const char* data, size_t size, std::vector<HistoryReading>* out) {
    size_t start = 0;
    while (start < size) {
        const char* end = static_cast<const char*>(memchr(data + start, '\n', size - start));
        // A last line without its line end was torn by a kill: not a reading.
        if (!end) break;
        size_t length = size_t(end - (data + start));
        HistoryReading r;
        if (parseHistoryLine(data + start, length, &r)) out->push_back(std::move(r));
        start += length + 1;
    }
}

void setHistoryListener(void (*listener)()) { historyListener.store(listener); }

bool appendHistory(const HistoryReading& r) {
    std::string line = formatHistoryLine(r) + "\r\n";
    {
        std::lock_guard<std::mutex> lock(historyMutex);
        char path[TextSize];
        historyPath("dHistory.csv", path);
        FileHandle f = fileOpenWaiting(path, FileOpen::ReadWriteAlways);
        if (f == InvalidFile) return false;
        int64_t size = fileSize(f);
        bool ended = true;
        size_t lines = size == knownSize ? knownLines : countReadings(f, &ended);
        if (lines >= HistoryMaxLines) {
            // The full file moves aside whole, replacing the previous old one;
            // should the move fail the file grows on and the next append tries again.
            fileClose(f);
            char old[TextSize];
            historyPath("dHistoryOld.csv", old);
            if (fileReplace(path, old)) lines = 0;
            f = fileOpenWaiting(path, FileOpen::ReadWriteAlways);
            if (f == InvalidFile) return false;
            size = fileSize(f);
            if (size != 0) lines = countReadings(f, &ended);
        }
        std::string chunk;
        if (size <= 0) chunk = std::string(HistoryHeader) + "\r\n";
        else if (!ended) chunk = "\r\n";
        chunk += line;
        bool written = fileSeekEnd(f) && fileWrite(f, chunk.data(), int(chunk.size()));
        if (written) {
            knownSize = size + int64_t(chunk.size());
            knownLines = lines + 1;
        } else {
            knownSize = -1;
        }
        fileClose(f);
        if (!written) return false;
    }
    if (auto listener = historyListener.load()) listener();
    return true;
}

std::vector<HistoryReading> readHistory(size_t newest) {
    std::vector<HistoryReading> all;
    readFile("dHistoryOld.csv", &all);
    readFile("dHistory.csv", &all);
    if (all.size() > newest) all.erase(all.begin(), all.end() - std::ptrdiff_t(newest));
    return all;
}
