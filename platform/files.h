// Files as the program uses them: opened for one operation without sharing,
// read or written, closed. Paths are 8-bit texts.
#pragma once
#include <cstdint>

using FileHandle = intptr_t;
inline constexpr FileHandle InvalidFile = -1;

enum class FileOpen {
    ReadExisting,        // OPEN_EXISTING, read, no sharing
    ReadExistingShared,  // OPEN_EXISTING, read, read sharing allowed
    ReadWriteAlways,     // OPEN_ALWAYS, read and write, no sharing
    CreateAlways,        // CREATE_ALWAYS, read and write, no sharing
};

FileHandle fileOpen(const char* path, FileOpen how);
int fileRead(FileHandle f, void* data, int length);          // bytes read (0 at end), -1 on error
bool fileWrite(FileHandle f, const void* data, int length);  // all bytes or false
bool fileFlush(FileHandle f);                                // FlushFileBuffers
int64_t fileSize(FileHandle f);                              // -1 on error
bool fileSeekEnd(FileHandle f);
void fileClose(FileHandle f);

bool fileReplace(const char* from, const char* to);  // MoveFileEx: replace existing, write-through
bool fileCopy(const char* from, const char* to);     // replaces an existing target
bool fileDelete(const char* path);
bool folderCreate(const char* path);                 // false also when it exists

#ifndef _WIN32
// Native builds: a disk that holds only this many more bytes; the write that
// crosses the limit stores what fits and fails, like a full disk. -1: no limit.
// Lets tests stop a save half-way.
void setNativeDiskSpace(int64_t bytes);
#endif
