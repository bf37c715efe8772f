// The native files seam keeps the Windows sharing rules the program relies on:
// a file opened without sharing keeps every other opener out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "platform/files.h"
#include "tests/unit/storage_fixture.h"

using FilesTest = StorageFolder;

TEST_F(FilesTest, SharingRules) {
    writeFile("f", "content");
    const std::string f = path("f");
    struct Case {
        FileOpen first, second;
        bool secondOpens;
    } cases[] = {
        {FileOpen::ReadExisting, FileOpen::ReadExisting, false},
        {FileOpen::ReadExisting, FileOpen::ReadWriteAlways, false},
        {FileOpen::ReadWriteAlways, FileOpen::ReadExistingShared, false},
        {FileOpen::ReadExistingShared, FileOpen::ReadExistingShared, true},
        {FileOpen::ReadExistingShared, FileOpen::ReadExisting, false},
        {FileOpen::ReadExistingShared, FileOpen::CreateAlways, false},
    };
    for (const auto& c : cases) {
        FileHandle a = fileOpen(f.c_str(), c.first);
        ASSERT_NE(a, InvalidFile);
        FileHandle b = fileOpen(f.c_str(), c.second);
        EXPECT_EQ(b != InvalidFile, c.secondOpens) << int(c.first) << " then " << int(c.second);
        fileClose(b);
        fileClose(a);
    }
    // A refused CREATE_ALWAYS leaves the held file as it was.
    EXPECT_EQ(readFile("f"), "content");
}

TEST_F(FilesTest, OpenModes) {
    const std::string f = path("f");
    EXPECT_EQ(fileOpen(f.c_str(), FileOpen::ReadExisting), InvalidFile);
    FileHandle h = fileOpen(f.c_str(), FileOpen::ReadWriteAlways);
    ASSERT_NE(h, InvalidFile);
    EXPECT_TRUE(fileWrite(h, "abc", 3));
    fileClose(h);
    h = fileOpen(f.c_str(), FileOpen::ReadWriteAlways);
    EXPECT_EQ(fileSize(h), 3);
    EXPECT_TRUE(fileSeekEnd(h));
    EXPECT_TRUE(fileWrite(h, "d", 1));
    fileClose(h);
    EXPECT_EQ(readFile("f"), "abcd");
    h = fileOpen(f.c_str(), FileOpen::CreateAlways);
    EXPECT_EQ(fileSize(h), 0);
    fileClose(h);
    // Folders are not files.
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    EXPECT_EQ(fileOpen(path("dir").c_str(), FileOpen::ReadExisting), InvalidFile);
    EXPECT_FALSE(folderCreate(path("dir").c_str()));
}

TEST_F(FilesTest, ReplaceRefusesHeldFiles) {
    writeFile("from", "new");
    writeFile("to", "old");
    for (const char* held : {"from", "to"}) {
        FileHandle h = fileOpen(path(held).c_str(), FileOpen::ReadExisting);
        EXPECT_FALSE(fileReplace(path("from").c_str(), path("to").c_str())) << held;
        fileClose(h);
    }
    EXPECT_EQ(readFile("to"), "old");
    EXPECT_TRUE(fileReplace(path("from").c_str(), path("to").c_str()));
    EXPECT_EQ(readFile("to"), "new");
    EXPECT_FALSE(exists("from"));
}
