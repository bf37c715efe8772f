"""The settings file dSync.dat as the tests write and read it: the header
"SYNC1400" and the 500-byte record, field by field at the offsets of
storage/settings.h (little-endian 32-bit words; FILETIMEs low word first)."""

import datetime
import struct

HEADER = b"SYNC1400"
RECORD_SIZE = 500
FILE_SIZE = len(HEADER) + RECORD_SIZE

# name: (record offset, kind); kinds: "i" int32, "I" uint32, "ft" FILETIME,
# "sN" zero-terminated text in N bytes, "bN" raw bytes.
FIELDS = {
    "serverIndex": (0, "i"),
    "offsetSubtract": (4, "I"),
    "offsetAmount": (8, "I"),
    "reserved12": (12, "I"),
    "defaultServerOnly": (16, "I"),
    "reserved20": (20, "I"),
    "manualA": (24, "s32"),
    "manualB": (56, "s32"),
    "useTray": (88, "I"),
    "averageMode": (92, "I"),
    "onTop": (96, "I"),
    "autoSyncEnabled": (100, "I"),
    "autoSyncEvery": (104, "I"),
    "autoSyncUnit": (108, "I"),
    "reserved112": (112, "I"),
    "protocol": (116, "I"),
    "serverSource": (120, "I"),
    "timeServerEnabled": (124, "I"),
    "minorOnly": (128, "I"),
    "startMinimised": (132, "I"),
    "onWindowsStart": (136, "I"),
    "syncTimeout": (140, "I"),
    "rangeHigh": (144, "ft"),
    "rangeLow": (152, "ft"),
    "resident": (160, "I"),
    "rangeAutoReset": (164, "I"),
    "rangeEnabled": (168, "I"),
    "onProgramStart": (172, "I"),
    "savedTimeZone": (176, "b172"),
    "lockTimeZone": (348, "I"),
    "noLog": (352, "I"),
    "logSyncs": (356, "I"),
    "logChecks": (360, "I"),
    "logErrors": (364, "I"),
    "logServer": (368, "I"),
    "logOldTime": (372, "I"),
    "logResponse": (376, "I"),
    "logCorrection": (380, "I"),
    "autoCheckEnabled": (384, "I"),
    "autoCheckEvery": (388, "I"),
    "autoCheckUnit": (392, "I"),
    "offsetUnit": (396, "I"),
    "reserved400": (400, "b12"),
    "learnedRate": (412, "i"),     # the clock's rate, 0.001 ppm (sync/discipline.h)
    "rateWord": (416, "I"),        # 0x5A mark, bit 16 gradual correction off, bit 17 adjustment left, uncertainty
    "forceTimeProtocol": (420, "I"),
    "abortRequested": (424, "I"),
    "lastSyncLocal": (428, "ft"),
    "tzDisplayName": (436, "s64"),
}

FILETIME_1601 = datetime.datetime(1601, 1, 1)


def filetime(moment):
    """FILETIME count of a naive datetime, taken as it stands (the date range
    holds local wall-clock times converted without any zone arithmetic)."""
    delta = moment - FILETIME_1601
    return (delta.days * 86400 + delta.seconds) * 10_000_000 + delta.microseconds * 10


class Settings:
    def __init__(self, record=None):
        self.record = bytearray(record if record is not None else RECORD_SIZE)
        if len(self.record) < RECORD_SIZE:
            self.record.extend(bytes(RECORD_SIZE - len(self.record)))

    @classmethod
    def defaults(cls, now=None):
        """The program's own defaults, with both manual servers on loopback.
        savedTimeZone stays zero: the program refreshes it at start-up."""
        s = cls()
        for name, value in {
            "manualA": "127.0.0.1", "manualB": "127.0.0.1",
            "useTray": 1, "rangeEnabled": 1, "syncTimeout": 15, "autoSyncEvery": 4, "autoSyncUnit": 1,
            "protocol": 2, "logSyncs": 1, "logErrors": 1, "logServer": 1, "logResponse": 1,
            "logCorrection": 1, "rangeAutoReset": 1, "autoCheckEvery": 4, "autoCheckUnit": 1, "offsetUnit": 1,
        }.items():
            s[name] = value
        s.reset_date_range(now)
        return s

    def reset_date_range(self, now=None):
        """The program's rule: the high words of the local time minus 6119 and plus 73426."""
        local = filetime(now or datetime.datetime.now())
        low, high = local & 0xFFFFFFFF, local >> 32
        self["rangeLow"] = ((high - 6119) << 32) | low
        self["rangeHigh"] = ((high + 73426) << 32) | low

    def __getitem__(self, name):
        offset, kind = FIELDS[name]
        if kind == "i":
            return struct.unpack_from("<i", self.record, offset)[0]
        if kind == "I":
            return struct.unpack_from("<I", self.record, offset)[0]
        if kind == "ft":
            low, high = struct.unpack_from("<II", self.record, offset)
            return high << 32 | low
        size = int(kind[1:])
        raw = bytes(self.record[offset:offset + size])
        if kind[0] == "s":
            return raw.split(b"\0", 1)[0].decode("latin-1")
        return raw

    def __setitem__(self, name, value):
        offset, kind = FIELDS[name]
        if kind == "i":
            struct.pack_into("<i", self.record, offset, value)
        elif kind == "I":
            struct.pack_into("<I", self.record, offset, value)
        elif kind == "ft":
            struct.pack_into("<II", self.record, offset, value & 0xFFFFFFFF, value >> 32)
        else:
            size = int(kind[1:])
            raw = value.encode("latin-1") if isinstance(value, str) else bytes(value)
            if kind[0] == "s":
                if len(raw) >= size:
                    raise ValueError("%s holds at most %d characters" % (name, size - 1))
                raw += b"\0"  # like the program: the text and its zero, the rest untouched
            elif len(raw) != size:
                raise ValueError("%s is %d bytes" % (name, size))
            self.record[offset:offset + len(raw)] = raw

    def file_bytes(self):
        return HEADER + bytes(self.record)

    def write(self, path):
        with open(path, "wb") as out:
            out.write(self.file_bytes())

    @classmethod
    def read(cls, path):
        """The record of a settings file, and its header; raises ValueError for
        a file that this version of the program would not have written."""
        with open(path, "rb") as source:
            data = source.read()
        if len(data) != FILE_SIZE or data[:8] != HEADER:
            raise ValueError("%s: %d bytes, header %r" % (path, len(data), data[:8]))
        return cls(data[8:])
