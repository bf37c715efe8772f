// The data folders, the data-file lookup, the registry read and the settings
// save, against real folders in a temporary directory and the native fakes
// of the system seam (program path, drive kind, application data, registry).
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"
#include "storage/locations.h"
#include "storage/settings.h"
#include "sync/sync_context.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace native_system;

namespace {

// A Windows-style path with the platform's separator.
std::string native(std::string path) {
    for (char& c : path)
        if (c == '\\') c = PathSeparator;
    return path;
}

const std::string S(1, PathSeparator);

struct StripCase {
    const char* path;
    const char* folder;
};

TEST(StripFileName, CutsAfterTheLastSeparator) {
    const StripCase cases[] = {
        {"C:\\Program Files\\Zentick\\Zentick.exe", "C:\\Program Files\\Zentick\\"},
        {"C:\\Zentick.exe", "C:\\"},
        {"C:\\Zentick\\", "C:\\Zentick\\"},
        {"Zentick.exe", "Zentick.exe"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char buf[600];
        copyText(buf, native(c.path).c_str());
        stripFileName(buf);
        EXPECT_EQ(buf, native(c.folder)) << c.path;
    }
}

class Locations : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = tempPattern("zentick-locations");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        prog = root + S + "prog" + S;
        appData = root + S + "appdata";
        fs::create_directories(prog);
        fs::create_directories(appData);
        reset();
        setProgramPath((prog + "Zentick.exe").c_str());
        setAppData(appData.c_str());
        serviceMode = 0;
        serviceInstalled = 0;
        programDir[0] = dataDir[0] = 0;
        settings.onWindowsStart = 0;
    }
    void TearDown() override {
        reset();
        serviceMode = 0;
        serviceInstalled = 0;
        fs::remove_all(root);
    }
    static void touch(const std::string& path) { std::ofstream(path) << "x"; }
    std::string perUser() const { return appData + S + "Marrowby" + S + "Zentick" + S; }

    std::string root, prog, appData;
};

TEST_F(Locations, FixedDriveWithMarkerUsesThePerUserFolder) {
    touch(prog + "DefSet.txt");
    locateFolders();
    EXPECT_EQ(programDir, prog);
    EXPECT_EQ(dataDir, perUser());
    EXPECT_TRUE(fs::is_directory(appData + S + "Marrowby"));
    EXPECT_TRUE(fs::is_directory(perUser()));
    // GetDriveTypeA wants a root, not the whole folder.
    EXPECT_EQ(lastDriveRoot(), prog.substr(0, 3));
}

TEST_F(Locations, FoldersThatExistAlreadyAreKept) {
    touch(prog + "DefSet.txt");
    fs::create_directories(perUser());
    touch(perUser() + "dSync.dat");
    locateFolders();
    EXPECT_EQ(dataDir, perUser());
    EXPECT_TRUE(fs::exists(perUser() + "dSync.dat"));
}

TEST_F(Locations, MarkerHeldOpenByAnotherReaderStillCounts) {
    touch(prog + "DefSet.txt");
    FileHandle reader = fileOpen((prog + "DefSet.txt").c_str(), FileOpen::ReadExistingShared);
    ASSERT_NE(reader, InvalidFile);
    locateFolders();
    fileClose(reader);
    EXPECT_EQ(dataDir, perUser());
}

TEST_F(Locations, DataStaysBesideTheProgram) {
    struct Case {
        const char* what;
        bool marker, removable, hasAppData;
    };
    const Case cases[] = {
        {"removable drive with marker", true, true, true},
        {"no marker", false, false, true},
        {"no application-data folder", true, false, false},
    };
    for (const auto& c : cases) {
        fs::remove(prog + "DefSet.txt");
        if (c.marker) touch(prog + "DefSet.txt");
        setRemovable(c.removable);
        setAppData(c.hasAppData ? appData.c_str() : nullptr);
        locateFolders();
        EXPECT_EQ(programDir, prog) << c.what;
        EXPECT_EQ(dataDir, prog) << c.what;
        EXPECT_FALSE(fs::exists(appData + S + "Marrowby")) << c.what;
    }
}

TEST_F(Locations, ProgramNotFoundLeavesBothFoldersEmpty) {
    setProgramPath(nullptr);
    copyText(programDir, "stale");
    locateFolders();
    EXPECT_STREQ(programDir, "");
    EXPECT_STREQ(dataDir, "");
}

TEST_F(Locations, FindDataFilePrefersTheDataFolder) {
    const std::string data = root + S + "data" + S;
    fs::create_directories(data);
    copyText(programDir, prog.c_str());
    copyText(dataDir, data.c_str());
    struct Case {
        bool inData, inProgram;
        const std::string& expectedFolder;
    };
    const Case cases[] = {
        {false, true, prog},
        {true, true, data},
        {true, false, data},
        {false, false, data},  // its owner creates it there
    };
    for (const auto& c : cases) {
        fs::remove(data + "ServFile.txt");
        fs::remove(prog + "ServFile.txt");
        if (c.inData) touch(data + "ServFile.txt");
        if (c.inProgram) touch(prog + "ServFile.txt");
        char out[600];
        findDataFile("ServFile.txt", out);
        EXPECT_EQ(out, c.expectedFolder + "ServFile.txt") << c.inData << c.inProgram;
    }
    // A file another reader has open at that moment is still the one found.
    touch(data + "ServFile.txt");
    FileHandle reader = fileOpen((data + "ServFile.txt").c_str(), FileOpen::ReadExisting);
    ASSERT_NE(reader, InvalidFile);
    char out[600];
    findDataFile("ServFile.txt", out);
    fileClose(reader);
    EXPECT_EQ(out, data + "ServFile.txt");
}

TEST(ReadRegistryString, StaysTerminatedWithinTheBuffer) {
    const char* key = "Software\\Test";
    struct Case {
        std::string stored;
        bool read;
        std::string expected;
    };
    const Case cases[] = {
        {std::string("C:\\Data\0", 8), true, "C:\\Data"},
        {"C:\\Data", true, "C:\\Data"},                      // no terminator
        {std::string(600, 'a'), true, std::string(599, 'a')},  // fills the buffer exactly
        {std::string(601, 'a'), false, "unchanged"},           // does not fit
    };
    for (const auto& c : cases) {
        reset();
        setValue(RegistryHive::Users, key, "AppData", c.stored);
        char buf[600] = "unchanged";
        EXPECT_EQ(readRegistryString(RegistryHive::Users, key, "AppData", buf), c.read) << c.stored.size();
        EXPECT_EQ(buf, c.expected) << c.stored.size();
    }
    reset();
    char buf[600] = "unchanged";
    EXPECT_FALSE(readRegistryString(RegistryHive::Users, key, "AppData", buf));
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_FALSE(keyExists(RegistryHive::Users, key));  // reading never creates the key
}

class SaveSettings : public Locations {
protected:
    void SetUp() override {
        Locations::SetUp();
        locateFolders();  // no marker: dataDir is the program folder
    }
    std::string runValue() {
        std::string v;
        return getValue(RegistryHive::CurrentUser, RunKey, ProgramFileName, &v) ? v : "(none)";
    }
    void setDefaultAppData(const std::string& bytes) {
        setValue(RegistryHive::Users, DefaultShellFoldersKey, "AppData", bytes);
    }
};

TEST_F(SaveSettings, RunValueFollowsOnWindowsStart) {
    const std::string quoted = "\"" + prog + "Zentick.exe\"";
    struct Case {
        uint32_t onWindowsStart;
        bool existedBefore;
        std::string expected;
    };
    const Case cases[] = {
        {1, false, quoted + std::string(1, '\0')},
        {2, false, quoted + " /q" + std::string(1, '\0')},
        {2, true, quoted + " /q" + std::string(1, '\0')},
        {1, true, quoted + std::string(1, '\0')},
        {0, true, "(none)"},
        {0, false, "(none)"},
    };
    for (const auto& c : cases) {
        registryDeleteValue(RegistryHive::CurrentUser, RunKey, ProgramFileName);
        if (c.existedBefore) setValue(RegistryHive::CurrentUser, RunKey, ProgramFileName, "old");
        settings.onWindowsStart = c.onWindowsStart;
        saveSettings();
        EXPECT_EQ(runValue(), c.expected) << c.onWindowsStart << c.existedBefore;
    }
    EXPECT_TRUE(fs::exists(prog + "dSync.dat"));
}

TEST_F(SaveSettings, NoRunValueWhenTheProgramCannotBeFound) {
    setProgramPath(nullptr);
    settings.onWindowsStart = 1;
    saveSettings();
    EXPECT_EQ(runValue(), "(none)");
}

TEST_F(SaveSettings, ServiceCopyGoesToTheDefaultProfile) {
    const std::string profile = root + S + "default";
    fs::create_directories(profile);
    setDefaultAppData(profile + std::string(1, '\0'));
    serviceInstalled = 1;
    saveSettings();
    const std::string folder = profile + S + "Marrowby" + S + "Zentick" + S;
    EXPECT_TRUE(fs::exists(folder + "dSync.dat"));
    EXPECT_TRUE(fs::exists(prog + "dSync.dat"));
}

TEST_F(SaveSettings, NoServiceCopyUnlessTheServiceIsKnown) {
    const std::string profile = root + S + "default";
    fs::create_directories(profile);
    setDefaultAppData(profile + std::string(1, '\0'));
    saveSettings();
    EXPECT_FALSE(fs::exists(profile + S + "Marrowby"));
    EXPECT_TRUE(fs::exists(prog + "dSync.dat"));
}

TEST_F(SaveSettings, ServiceCopySkippedWhenTheProfileFolderIsUnknown) {
    serviceInstalled = 1;
    settings.onWindowsStart = 1;
    const std::string stray = S + "Marrowby";
    ASSERT_FALSE(fs::exists(stray));
    for (bool empty : {false, true}) {
        if (empty) setDefaultAppData(std::string(1, '\0'));
        fs::remove(prog + "dSync.dat");
        saveSettings();
        EXPECT_TRUE(fs::exists(prog + "dSync.dat")) << empty;
        EXPECT_NE(runValue(), "(none)") << empty;
        // An empty folder would put the copy under the root of the disk.
        if (fs::exists(stray)) {
            ADD_FAILURE() << "copy written under the root " << empty;
            fs::remove_all(stray);
        }
        // Reading the default profile must not create its key.
        if (!empty) {
            EXPECT_FALSE(keyExists(RegistryHive::Users, DefaultShellFoldersKey));
        }
    }
}

TEST_F(SaveSettings, NothingInServiceMode) {
    const std::string profile = root + S + "default";
    fs::create_directories(profile);
    setDefaultAppData(profile + std::string(1, '\0'));
    serviceInstalled = 1;
    serviceMode = 1;
    setValue(RegistryHive::CurrentUser, RunKey, ProgramFileName, "kept");
    for (uint32_t start : {0u, 1u, 2u}) {
        settings.onWindowsStart = start;
        saveSettings();
        EXPECT_EQ(runValue(), "kept") << start;
    }
    EXPECT_FALSE(fs::exists(prog + "dSync.dat"));
    EXPECT_FALSE(fs::exists(profile + S + "Marrowby"));
}

TEST_F(Locations, OpenReadMeOpensTheProgramFoldersHelp) {
    touch(prog + "DefSet.txt");
    locateFolders();  // the help stays beside the program even when the data moves
    openReadMe();
    ASSERT_EQ(shellOpened().size(), 1u);
    EXPECT_EQ(shellOpened()[0], prog + "ReadMe.htm");
}

}  // namespace

TEST_F(Locations, OwnDataFileCopiesTheSharedOneForEditing) {
    const std::string data = root + S + "data" + S;
    fs::create_directories(data);
    copyText(programDir, prog.c_str());
    copyText(dataDir, data.c_str());
    {
        std::ofstream(prog + "ServFile.txt", std::ios::binary) << "deployed.example\r";
    }
    char out[600];
    ownDataFile("ServFile.txt", out);
    EXPECT_EQ(out, data + "ServFile.txt");
    std::ifstream copy(data + "ServFile.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "deployed.example\r");

    // Once the user has one, it is theirs, untouched.
    {
        std::ofstream(data + "ServFile.txt", std::ios::binary) << "mine.example\r";
    }
    ownDataFile("ServFile.txt", out);
    EXPECT_EQ(out, data + "ServFile.txt");
    std::ifstream again(data + "ServFile.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "mine.example\r");

    // Beside the program (portable), the file is the one there.
    copyText(dataDir, prog.c_str());
    ownDataFile("ServFile.txt", out);
    EXPECT_EQ(out, prog + "ServFile.txt");
}
