// The Linux settings store: one file in the registry export format below
// $XDG_CONFIG_HOME, saved atomically under a cross-process lock.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "support/ScopedSettingsStore.h"

namespace vexlor::platform {
namespace {

// Checks the store from both sides: values go in and out through CRegistryKey, while the file is
// read, written, linked or damaged directly on disk. Flush is the point at which a change must be
// in the file, so the tests inspect it after that call. Child processes made with fork stand for
// other programs using the same store, and report back through their exit status. The tests
// together require that a save merges with what others wrote, replaces the file as a whole, and
// survives leftovers of interrupted saves.
constexpr const char* kKey = "Software\\VexlorStoreTest\\Camera_00";

// Reads in binary mode so that line ends arrive unchanged. A file that cannot be opened gives an
// empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent directories first, then replaces the whole content. The stream is a
// temporary, so it is closed and its data handed over before the function returns.
void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Opens the key anew on each call, so the result does not depend on a key the test already holds.
std::optional<uint32_t> ReadValue(const char* key, const char* name) {
    return CRegistryKey::OpenCurrentUser(key, KeyAccess::kRead).QueryDword(name);
}

// Runs body in a child process; returns its pid. The child ends with
// status 0 when body returns true.
template <typename Body>
pid_t Spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        try {
            // An exception leaves ok false, so it reaches the parent as status 1, like a body that
            // returns false.
            ok = body();
        } catch (...) {
        }
        // _exit ends the child at once, without running exit handlers or flushing stdio buffers
        // copied from the parent. Returning instead would let the child carry on with the parent's
        // tests.
        _exit(ok ? 0 : 1);
    }
    return pid;
}

// Returns the raw wait status: 0 means a normal exit with code 0, and other cases are told apart
// with macros such as WIFSIGNALED.
int WaitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

class SettingsStoreLinuxTest : public ::testing::Test {
protected:
    // Supplies the file and directory paths the tests use to look behind CRegistryKey.
    test::ScopedSettingsStore store_;
};

TEST_F(SettingsStoreLinuxTest, SavesAReadableFileForTheUserOnly) {
    // ASSERT_TRUE returns from the enclosing function without a value, which works in this lambda
    // because it returns void.
    const auto save = [](uint32_t wait) {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        ASSERT_TRUE(key.SetDword("WaitTime", wait));
        const uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
        ASSERT_TRUE(key.SetBinary("ExposureEx", bytes, sizeof bytes));
        ASSERT_TRUE(key.Flush());
    };
    save(7);
    // Parent keys get a section of their own even when they hold no values, and values keep the
    // order in which they were set.
    EXPECT_EQ(ReadText(store_.File()), "Windows Registry Editor Version 5.00\n\n"
                                       "[HKEY_CURRENT_USER\\Software]\n\n"
                                       "[HKEY_CURRENT_USER\\Software\\VexlorStoreTest]\n\n"
                                       "[HKEY_CURRENT_USER\\Software\\VexlorStoreTest\\Camera_00]\n"
                                       "\"WaitTime\"=dword:00000007\n"
                                       "\"ExposureEx\"=hex:00,00,00,00,00,00,f0,3f\n\n");
    struct stat st {};
    ASSERT_EQ(stat(store_.Directory().c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(store_.File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file someone opened up is replaced by one for the user only.
    chmod(store_.File().c_str(), 0644);
    save(42);
    ASSERT_EQ(stat(store_.File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadValue(kKey, "WaitTime"), 42u);
}

TEST_F(SettingsStoreLinuxTest, ALinkedSettingsFileStaysLinked) {
    // WriteText also creates the "elsewhere" directory, so the target is a real file before the
    // link is made.
    const std::string target = store_.Directory() + "/elsewhere/kept.reg";
    WriteText(target, "Windows Registry Editor Version 5.00\n");
    ASSERT_EQ(symlink(target.c_str(), store_.File().c_str()), 0);
    {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        ASSERT_TRUE(key.SetDword("Size", 2));
        ASSERT_TRUE(key.Flush());
    }
    // Renaming a new file over the link's own path would leave a plain file there; the save has to
    // replace the target instead.
    EXPECT_TRUE(std::filesystem::is_symlink(store_.File()));
    EXPECT_NE(ReadText(target).find("\"Size\"=dword:00000002"), std::string::npos);
    EXPECT_EQ(ReadValue(kKey, "Size"), 2u);
}

TEST_F(SettingsStoreLinuxTest, ReadsAFileTheUserEditedOrBroughtFromWindows) {
    // Windows line ends and other letter case in key and value name must not hinder the lookup.
    WriteText(store_.File(), "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\SOFTWARE\\vexlorstoretest\\camera_00]\r\n"
                             "\"waittime\"=dword:00000007\r\n");
    EXPECT_EQ(ReadValue(kKey, "WaitTime"), 7u);
    // An edit made while the process runs is seen by the next read.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The pause above separates the two writes in time, so their time stamps can differ. The value
    // changes from 7 to 9, which exposes an answer taken from an old copy.
    WriteText(store_.File(), "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\VexlorStoreTest\\Camera_00]\n"
                             "\"WaitTime\"=dword:00000009\n");
    EXPECT_EQ(ReadValue(kKey, "WaitTime"), 9u);
}

TEST_F(SettingsStoreLinuxTest, ACorruptFileIsKeptAsideReportedOnceAndTreatedAsEmpty) {
    const std::string garbage = "this is not a registry file\n\"x\"=dword:1\n";
    WriteText(store_.File(), garbage);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CRegistryKey::OpenCurrentUser(kKey, KeyAccess::kRead).IsOpen());
    // The second open meets the same bad content again and must not repeat the message or set
    // aside another copy.
    EXPECT_FALSE(CRegistryKey::OpenCurrentUser(kKey, KeyAccess::kRead).IsOpen());
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("could not be parsed"), std::string::npos) << messages;
    // The first and last match are at the same position, so the message occurs exactly once; the
    // line before has shown that it occurs at all.
    EXPECT_EQ(messages.find("could not be parsed"), messages.rfind("could not be parsed"))
        << "reported once: " << messages;

    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store_.Directory())) {
        // Just the start of the name is compared, since the part after "corrupt-" varies.
        if (entry.path().filename().string().rfind("settings.reg.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_EQ(ReadText(entry.path().string()), garbage);
        }
    }
    EXPECT_EQ(aside, 1);
    {
        // After the failure the store must still accept and save new settings.
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        ASSERT_TRUE(key.SetDword("Size", 1));
        ASSERT_TRUE(key.Flush());
    }
    EXPECT_TRUE(regfile::CRegTree::Parse(ReadText(store_.File())).has_value());
}

TEST_F(SettingsStoreLinuxTest, AFileWrittenByAnotherProcessInBetweenIsSeenAndKept) {
    {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        ASSERT_TRUE(key.SetDword("Mine", 1));
        ASSERT_TRUE(key.Flush());
    }
    // This key stays open while the child changes the file, and the queries after the child's exit
    // go through it.
    const CRegistryKey key = CRegistryKey::OpenCurrentUser(kKey, KeyAccess::kFull);
    ASSERT_EQ(key.QueryDword("Mine"), 1u);
    const pid_t child = Spawn([] {
        const CRegistryKey other = CRegistryKey::CreateCurrentUser(kKey);
        return other.SetDword("Theirs", 2) && other.SetDword("Mine", 5) && other.Flush();
    });
    ASSERT_EQ(WaitFor(child), 0);
    EXPECT_EQ(key.QueryDword("Theirs"), 2u);
    EXPECT_EQ(key.QueryDword("Mine"), 5u);
    // The child last stored 5 here and the parent now sets 3. The save must apply this one change
    // to the child's file: Mine becomes 3 while Theirs survives.
    ASSERT_TRUE(key.SetDword("Mine", 3));
    ASSERT_TRUE(key.Flush());
    const std::string text = ReadText(store_.File());
    EXPECT_NE(text.find("\"Theirs\"=dword:00000002"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Mine\"=dword:00000003"), std::string::npos) << text;
}

TEST_F(SettingsStoreLinuxTest, TwoProcessesSavingAtOnceKeepBothTheirChanges) {
    // Each process starts from the same file and saves value by value.
    ASSERT_TRUE(CRegistryKey::CreateCurrentUser(kKey).Flush());
    constexpr int kValues = 40;
    // Returns a second lambda that holds the prefix by value, so each child gets its own
    // independent body.
    const auto writer = [](char prefix) {
        return [prefix] {
            const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
            for (int i = 0; i < kValues; ++i) {
                // The names a0 to a39 and b0 to b39 never overlap. A save that overwrote the other
                // process's work would therefore show as a missing value.
                const std::string name = std::string(1, prefix) + std::to_string(i);
                // Flushing after each value gives 40 saves per process, and so many chances for
                // the two to interleave.
                if (!key.SetDword(name, static_cast<uint32_t>(i)) || !key.Flush()) {
                    return false;
                }
            }
            return true;
        };
    };
    // Both children are started before either is waited for; otherwise they would run one after
    // the other.
    const pid_t a = Spawn(writer('a'));
    const pid_t b = Spawn(writer('b'));
    EXPECT_EQ(WaitFor(a), 0);
    EXPECT_EQ(WaitFor(b), 0);
    const CRegistryKey key = CRegistryKey::OpenCurrentUser(kKey, KeyAccess::kRead);
    for (int i = 0; i < kValues; ++i) {
        EXPECT_EQ(key.QueryDword("a" + std::to_string(i)), static_cast<uint32_t>(i));
        EXPECT_EQ(key.QueryDword("b" + std::to_string(i)), static_cast<uint32_t>(i));
    }
}

TEST_F(SettingsStoreLinuxTest, AProcessKilledWhileSavingLeavesAWholeFile) {
    // The child saves generation after generation of 300 values; every file
    // found after a kill holds one whole generation.
    constexpr int kValues = 300;
    const auto saver = [] {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        // Carries on from the last saved generation, so the numbers do not fall back when a new
        // child starts.
        uint32_t generation = key.QueryDword("V000").value_or(0);
        for (;;) {
            ++generation;
            for (int i = 0; i < kValues; ++i) {
                char name[8];
                // The names run from V000 to V299: four characters and a terminator, within the 8
                // bytes.
                std::snprintf(name, sizeof name, "V%03d", i);
                key.SetDword(name, generation);
            }
            // Flush comes once all 300 values are set, so that each save is meant to hold a single
            // generation.
            key.Flush();
        }
        // Never reached, but it gives the lambda the type bool, which Spawn needs for its result.
        return true;
    };
    // Generation 1 is saved here first, so every round has a file to check
    // however slowly the child starts (sanitizer builds, a loaded machine).
    {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        for (int i = 0; i < kValues; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "V%03d", i);
            ASSERT_TRUE(key.SetDword(name, 1));
        }
        ASSERT_TRUE(key.Flush());
    }
    uint32_t lastGeneration = 1;
    for (int round = 0; round < 8; ++round) {
        const pid_t child = Spawn(saver);
        // The delay grows from 5 to 54 milliseconds over the eight rounds, so the kills land at
        // different points of the child's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        // SIGKILL cannot be caught, so the child gets no chance to clean up.
        kill(child, SIGKILL);
        const int status = WaitFor(child);
        // Confirms that the child died by the signal and had not left its loop by itself.
        ASSERT_TRUE(WIFSIGNALED(status));
        // Parses the file directly, to judge what is on disk before CRegistryKey touches it.
        const auto tree = regfile::CRegTree::Parse(ReadText(store_.File()));
        ASSERT_TRUE(tree.has_value()) << "round " << round;
        const regfile::Key* key = tree->FindKey(kKey);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->values.size(), static_cast<size_t>(kValues));
        const std::vector<uint8_t> first = key->values.front().data;
        for (const regfile::Value& value : key->values) {
            ASSERT_EQ(value.data, first) << "a mixed file in round " << round;
        }
        // Joins the two low bytes, for example 0x2C and 0x01 to 300; this holds for generations
        // below 65536.
        const uint32_t generation = first[0] | (first[1] << 8u);
        // Equality is allowed because a child may be killed before it finishes its first save.
        EXPECT_GE(generation, lastGeneration);
        lastGeneration = generation;
    }
    // The lock and the temporary file a killed process leaves do not stand
    // in the way of the next save.
    const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
    EXPECT_EQ(key.QueryDword("V000"), lastGeneration);
    ASSERT_TRUE(key.SetDword("After", 1));
    EXPECT_TRUE(key.Flush());
    EXPECT_EQ(ReadValue(kKey, "V299"), lastGeneration);
}

TEST_F(SettingsStoreLinuxTest, ALeftoverTemporaryFileIsIgnoredAndReplaced) {
    {
        const CRegistryKey key = CRegistryKey::CreateCurrentUser(kKey);
        ASSERT_TRUE(key.SetDword("Keep", 8));
    }
    // The text stops in the middle of a key line, as after an interrupted write. If it were taken
    // for the settings, Keep could not be found.
    WriteText(store_.File() + ".tmp", "Windows Registry Editor Version 5.00\n\n[HKEY_CURR");
    EXPECT_EQ(ReadValue(kKey, "Keep"), 8u);
    {
        const CRegistryKey key = CRegistryKey::OpenCurrentUser(kKey, KeyAccess::kFull);
        ASSERT_TRUE(key.SetDword("More", 9));
        ASSERT_TRUE(key.Flush());
    }
    // A completed save leaves no temporary file behind, not even the stale one.
    EXPECT_FALSE(std::filesystem::exists(store_.File() + ".tmp"));
    const auto tree = regfile::CRegTree::Parse(ReadText(store_.File()));
    ASSERT_TRUE(tree.has_value());
    EXPECT_NE(tree->FindValue(kKey, "Keep"), nullptr);
    EXPECT_NE(tree->FindValue(kKey, "More"), nullptr);
}

} // namespace
} // namespace vexlor::platform

#endif // _WIN32
