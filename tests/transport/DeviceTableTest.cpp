// The device table shared by every controller and process: numbering,
// append-only entries, names, a block full of garbage, and a second process.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "platform/SharedMemory.h"
#include "support/ChildProcess.h"
#include "support/FakeDriver.h"
#include "support/TestEnvironment.h"
#include "transport/CFx3Api.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexlor {
namespace {

using transport::CFx3Api;
using transport::DeviceEntry;
using transport::SharedDeviceBlock;

constexpr uint16_t kTestVendor = 0x1234;

// Every controller from Attach uses the same driver and the same table name, so several of them in
// one test work on one table. Plugging alone enters nothing; a device gets its entry at the next
// EnumerateDevices.
class DeviceTable : public ::testing::Test {
protected:
    std::string Plug(uint16_t productId, const std::string& instance) {
        const std::string path = test::UsbPath(kTestVendor, productId, instance);
        driver->Plug(path);
        return path;
    }
    std::unique_ptr<CFx3Api> Attach() { return std::make_unique<CFx3Api>(nullptr, driver); }
    // A missing entry is recorded as a failure, but the zeroed entry is still returned, so the
    // calling test runs on with defined values.
    static DeviceEntry Entry(CFx3Api& api, int index) {
        DeviceEntry entry{};
        EXPECT_TRUE(api.GetEntry(index, &entry)) << "entry " << index;
        return entry;
    }

    // Declared first, so the name is in force before a test can attach a controller.
    test::ScopedDeviceTableName tableName;
    std::shared_ptr<test::FakeDriver> driver = std::make_shared<test::FakeDriver>();
};

// An instance number counts the devices of one product, while an index counts all entries. The two
// 0x3150 devices get 0 and 1, and the later 0x3020 device sits at index 2 but starts again at
// instance 0. Indexes must not move when a device goes away, because controllers select by them.
TEST_F(DeviceTable, NumbersDevicesPerProductAndKeepsEntriesOfAbsentOnes) {
    auto api = Attach();
    ASSERT_TRUE(api->HasSharedView());
    const std::string first = Plug(0x3150, "a");
    Plug(0x3150, "b");
    EXPECT_EQ(api->EnumerateDevices(), 2u);
    EXPECT_EQ(Entry(*api, 0).instance, 0);
    EXPECT_EQ(Entry(*api, 1).instance, 1);
    EXPECT_EQ(Entry(*api, 1).productId, 0x3150);
    EXPECT_EQ(Entry(*api, 1).vendorId, kTestVendor);

    driver->Unplug(first);
    EXPECT_EQ(api->EnumerateDevices(), 2u);
    EXPECT_FALSE(api->ProbeDeviceEntry(0));
    EXPECT_TRUE(api->ProbeDeviceEntry(1));

    Plug(0x3020, "c");
    EXPECT_EQ(api->EnumerateDevices(), 3u);
    EXPECT_EQ(Entry(*api, 2).productId, 0x3020);
    EXPECT_EQ(Entry(*api, 2).instance, 0);

    driver->Plug(first); // back on the same path
    // The path is the key: a device that returns on a known path takes up its old entry, so the
    // count stays 3.
    EXPECT_EQ(api->EnumerateDevices(), 3u);
    EXPECT_STREQ(Entry(*api, 0).path, first.c_str());
    EXPECT_TRUE(api->ProbeDeviceEntry(0));

    EXPECT_FALSE(api->ProbeDeviceEntry(3));
    EXPECT_FALSE(api->ProbeDeviceEntry(-1));
    EXPECT_EQ(api->OpenDeviceEntry(32, false), nullptr);
}

TEST_F(DeviceTable, LooksAtThirtyTwoInterfacesAndEntersNoThirtyThird) {
    auto api = Attach();
    for (int i = 0; i < 40; ++i) {
        Plug(0x3150, "n" + std::to_string(i));
    }
    EXPECT_EQ(api->EnumerateDevices(), 32u);
    EXPECT_EQ(Entry(*api, 31).instance, 31);
    // The table is full: members seen later stay out.
    driver->members.erase(driver->members.begin(), driver->members.begin() + 32);
    EXPECT_EQ(api->EnumerateDevices(), 32u);
}

TEST_F(DeviceTable, SkipsDevicesThatCannotBeStoredOrOpened) {
    auto api = Attach();
    driver->Plug(test::UsbPath(kTestVendor, 0x3150, std::string(300, 'x'))); // longer than 259
    driver->Plug("\\\\?\\short");                                            // no ids in it
    const std::string gone = Plug(0x3150, "gone");
    driver->Unplug(gone);
    EXPECT_EQ(api->EnumerateDevices(), 1u);
    // The one entry is the short path. A path without ids is still entered, with both ids 0.
    EXPECT_EQ(Entry(*api, 0).productId, 0);
    EXPECT_EQ(Entry(*api, 0).vendorId, 0);
}

TEST_F(DeviceTable, ControllersOfOneProcessShareTheTableUntilTheLastDetaches) {
    auto first = Attach();
    Plug(0x3150, "a");
    first->EnumerateDevices();
    auto second = Attach();
    EXPECT_EQ(second->EntryCount(), 1u);
    // Detaching one controller must not clear the table while another still uses it.
    first.reset();
    EXPECT_EQ(second->EntryCount(), 1u);
    second.reset();
    // Nobody holds the table any more: the next controller starts empty.
    auto third = Attach();
    // The device is still plugged, but the third controller has not enumerated yet, so an empty
    // count shows that the old table was dropped.
    EXPECT_EQ(third->EntryCount(), 0u);
}

TEST_F(DeviceTable, NamesEntriesByProductIdAndInstance) {
    auto api = Attach();
    Plug(0x3020, "a");
    Plug(0x3020, "b");
    Plug(0x3130, "c");
    const std::string unnamed = Plug(0x3150, "d");
    api->EnumerateDevices();
    struct Case {
        int index;
        bool named;
        const char* name;
    };
    // The product id selects the pattern, and the instance is appended as two digits, so the
    // second 0x3020 device ends in _01.
    const Case cases[] = {
        {0, true, "Vexlor-P3020-USB3-R7_00"},
        {1, true, "Vexlor-P3020-USB3-R7_01"},
        {2, true, "Dunmar-P3130_00"},
        {3, false, ""}, // 0x3150 has no pattern
        {4, false, ""}, // no such entry
    };
    for (const Case& c : cases) {
        char text[transport::kDeviceNameSize] = "untouched";
        EXPECT_EQ(api->DeviceName(c.index, text), c.named) << c.index;
        EXPECT_STREQ(text, c.named ? c.name : "untouched") << c.index;
    }
    driver->Unplug(test::UsbPath(kTestVendor, 0x3020, "a"));
    char text[transport::kDeviceNameSize] = "untouched";
    // The entry is still in the table, but a name is given only while the device is present.
    EXPECT_FALSE(api->DeviceName(0, text));
    EXPECT_STREQ(text, "untouched");
}

// Writes a block as another (faulty) process would leave it, and keeps a
// view so the attaching controller loads it.
class GarbageBlock {
public:
    // The block is opened and filled under the table's lock, so an attaching controller cannot
    // load it half written. If the open fails, view_ stays null and Ready() returns false, which
    // the tests check before they go on.
    GarbageBlock(const std::string& name, const SharedDeviceBlock& contents) : name_(name) {
        auto lock = platform::AcquireCrossProcessLock(name);
        view_ = platform::OpenSharedBlock(name, sizeof contents);
        if (view_ != nullptr) {
            std::memcpy(view_->Data(), &contents, sizeof contents);
        }
    }
    ~GarbageBlock() {
        auto lock = platform::AcquireCrossProcessLock(name_);
        // Released by hand, while the lock is held. Left to the member's own destructor, the view
        // would go only after the body had ended and the lock with it.
        view_.reset();
    }
    GarbageBlock(const GarbageBlock&) = delete;
    GarbageBlock& operator=(const GarbageBlock&) = delete;
    bool Ready() const { return view_ != nullptr; }

private:
    std::string name_;
    std::unique_ptr<platform::CSharedBlock> view_;
};

TEST_F(DeviceTable, GarbageInTheBlockIsIgnoredOrRefused) {
    SharedDeviceBlock noise;
    for (size_t i = 0; i < sizeof noise; ++i) {
        // A fixed formula rather than random bytes (7, 138, 13, ...), so a failure can be
        // repeated.
        reinterpret_cast<uint8_t*>(&noise)[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    auto withHeader = [&](int32_t users, int32_t count) {
        SharedDeviceBlock b = noise;
        b.userCount = users;
        b.entryCount = count;
        return b;
    };
    struct Case {
        const char* what;
        SharedDeviceBlock block;
        uint32_t countAfterAttach; // 32 + 1 means "whatever the block says"
    };
    // A header with a count outside 0 to 32, or a negative user count, is rejected and the table
    // starts empty. The last row passes the header check, so its count of 32 is kept and the
    // entries have to be refused one by one when they are used.
    const Case cases[] = {
        {"all noise", noise, 0},
        {"entry count above 32", withHeader(3, 1000), 0},
        {"negative entry count", withHeader(3, -4), 0},
        {"negative user count", withHeader(-1, 2), 0},
        {"plausible header, garbage entries", withHeader(3, 32), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each row keeps the blocks apart. The garbage must be in place before
        // Attach, and at the end of the row the controller detaches before the garbage view is
        // released.
        test::ScopedDeviceTableName ownName;
        GarbageBlock garbage(ownName.Name(), c.block);
        ASSERT_TRUE(garbage.Ready());
        auto api = Attach();
        ASSERT_TRUE(api->HasSharedView());
        const uint32_t count = api->EntryCount();
        EXPECT_LE(count, 32u);
        if (c.countAfterAttach <= 32) {
            EXPECT_EQ(count, c.countAfterAttach);
        }
        // Entries that are not well formed cannot be used.
        for (int i = 0; i < 32; ++i) {
            char name[transport::kDeviceNameSize];
            EXPECT_FALSE(api->ProbeDeviceEntry(i));
            EXPECT_FALSE(api->DeviceName(i, name));
        }
        Plug(0x3150, "after-garbage");
        EXPECT_LE(api->EnumerateDevices(), 32u);
    }
}

TEST_F(DeviceTable, EntryWithoutTerminatorOrWithBadInstanceIsUnusable) {
    auto api = Attach();
    const std::string path = Plug(0x3150, "good");
    api->EnumerateDevices();
    SharedDeviceBlock block{};
    block.userCount = 1;
    block.entryCount = 3;
    for (DeviceEntry& e : block.entries) {
        // 0 is a real instance number, so unused slots are marked with -1.
        e.instance = -1;
    }
    std::memset(block.entries[0].path, 'A', sizeof block.entries[0].path); // no terminator
    block.entries[0].productId = 0x3020;
    // Each bad entry has one fault only: here the id and instance are good and the path has no
    // terminator, while entry 1 has a good path and instance 99. Entry 2 is well formed and shows
    // that bad neighbours do no harm.
    block.entries[0].instance = 0;
    std::strcpy(block.entries[1].path, path.c_str());
    block.entries[1].productId = 0x3020;
    block.entries[1].instance = 99;
    std::strcpy(block.entries[2].path, path.c_str());
    block.entries[2].productId = 0x3020;
    block.entries[2].instance = 1;
    // The controller has to detach first. As the last user it takes the old table with it, and the
    // next Attach then loads the block written below.
    api.reset();
    GarbageBlock garbage(tableName.Name(), block);
    ASSERT_TRUE(garbage.Ready());
    api = Attach();
    // Bad entries still count, which keeps the index of the good entry at 2.
    EXPECT_EQ(api->EntryCount(), 3u);
    DeviceEntry entry;
    EXPECT_FALSE(api->GetEntry(0, &entry));
    EXPECT_EQ(api->OpenDeviceEntry(0, false), nullptr);
    EXPECT_FALSE(api->GetEntry(1, &entry));
    EXPECT_FALSE(api->ProbeDeviceEntry(1));
    EXPECT_TRUE(api->ProbeDeviceEntry(2));
    char name[transport::kDeviceNameSize];
    EXPECT_TRUE(api->DeviceName(2, name));
    EXPECT_STREQ(name, "Vexlor-P3020-USB3-R7_01");
}

TEST_F(DeviceTable, FillingASlotThatIsNotEmptyOverwritesItAndSaysSo) {
    SharedDeviceBlock block{};
    block.userCount = 1;
    // The count says the table is empty while slot 0 is not, so the first new device lands on the
    // leftover.
    block.entryCount = 0;
    for (DeviceEntry& e : block.entries) {
        e.instance = -1;
    }
    std::strcpy(block.entries[0].path, "left over");
    block.entries[0].instance = 7;
    GarbageBlock garbage(tableName.Name(), block);
    ASSERT_TRUE(garbage.Ready());
    auto api = Attach();
    const std::string path = Plug(0x3150, "a");
#ifndef _WIN32
    ::testing::internal::CaptureStderr();
#endif
    EXPECT_EQ(api->EnumerateDevices(), 1u);
#ifndef _WIN32
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ここには入ってこないはず\r\n");
#endif
    EXPECT_STREQ(Entry(*api, 0).path, path.c_str());
    EXPECT_EQ(Entry(*api, 0).instance, 0);
}

// Either thread may enter devices the other has just plugged, since both read the same driver.
// None may be lost or entered twice, so 10 + 10 devices give 20 entries, below the table's 32.
TEST_F(DeviceTable, ThreadsEnumeratingTogetherKeepEveryEntry) {
    auto first = Attach();
    auto second = Attach();
    std::thread a([&] {
        for (int i = 0; i < 10; ++i) {
            Plug(0x3150, "a" + std::to_string(i));
            first->EnumerateDevices();
        }
    });
    for (int i = 0; i < 10; ++i) {
        Plug(0x3020, "b" + std::to_string(i));
        second->EnumerateDevices();
    }
    a.join();
    EXPECT_EQ(second->EnumerateDevices(), 20u);
}

#ifndef _WIN32
// POSIX shared memory of this name that someone else made.
class ForeignObject {
public:
    ForeignObject(const std::string& name, off_t size) : name_("/" + name) {
        // O_EXCL makes the call fail if the name already exists, so the object is certain to be
        // the test's own. On failure the descriptor is negative, and the tests stop at their
        // ASSERT.
        fd_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd_ >= 0 && ftruncate(fd_, size) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ForeignObject() {
        if (fd_ >= 0) {
            close(fd_);
            shm_unlink(name_.c_str());
            shm_unlink((name_ + ".lock").c_str()); // made by the controller that refused it
        }
    }
    int Fd() const { return fd_; }
    off_t Size() const {
        struct stat st {};
        return fstat(fd_, &st) == 0 ? st.st_size : -1;
    }

private:
    std::string name_;
    int fd_ = -1;
};

TEST_F(DeviceTable, ObjectOfAnotherSizeOrOwnerIsNotUsed) {
    {
        ForeignObject foreign(tableName.Name(), 100);
        ASSERT_GE(foreign.Fd(), 0);
        auto api = Attach();
        // An object of the wrong size is left alone, neither mapped nor resized. The controller
        // goes on with a table of its own, so devices are still found but the numbers are not
        // shared.
        EXPECT_FALSE(api->HasSharedView());
        Plug(0x3150, "a");
        EXPECT_EQ(api->EnumerateDevices(), 1u); // the process copy alone
        EXPECT_EQ(foreign.Size(), 100);
    }
    // Only the owner check needs root; the size check above has already run by the time the test
    // is skipped.
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing the owner needs root";
    }
    test::ScopedDeviceTableName otherName;
    // The size is right this time, so the changed owner is the only reason to refuse the object.
    // The change has to be made before Attach.
    ForeignObject foreign(otherName.Name(), sizeof(SharedDeviceBlock));
    ASSERT_GE(foreign.Fd(), 0);
    ASSERT_EQ(fchown(foreign.Fd(), 65534, 65534), 0);
    auto api = Attach();
    EXPECT_FALSE(api->HasSharedView());
}
#endif

// ---- a second process ------------------------------------------------------

struct Row {
    int index;
    std::string vendor, product;
    int instance;
    std::string path;
    // The defaulted comparison covers all five fields, so equal rows agree in index, ids, instance
    // and path.
    bool operator==(const Row&) const = default;
};

std::vector<Row> ParseRows(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    Row r;
    // Reading stops at the first text that does not fit the five fields. The fields are split at
    // white space, so a path must not contain any.
    while (in >> r.index >> r.vendor >> r.product >> r.instance >> r.path) {
        rows.push_back(r);
    }
    return rows;
}

std::vector<Row> Rows(CFx3Api& api) {
    std::ostringstream out;
    for (uint32_t i = 0; i < api.EntryCount(); ++i) {
        DeviceEntry e;
        if (api.GetEntry(static_cast<int>(i), &e)) {
            char ids[16];
            // Ids become four hex digits, 0x3150 giving "3150", to match the text the helper
            // prints. Passing the parent's table through ParseRows as well lets both sides be
            // compared as the same kind of row.
            std::snprintf(ids, sizeof ids, "%04x %04x", e.vendorId, e.productId);
            out << i << ' ' << ids << ' ' << e.instance << ' ' << e.path << '\n';
        }
    }
    return ParseRows(out.str());
}

TEST_F(DeviceTable, SecondProcessSeesTheSameNumbers) {
    auto api = Attach();
    Plug(0x3150, "a");
    Plug(0x3020, "b");
    Plug(0x3150, "c");
    ASSERT_EQ(api->EnumerateDevices(), 3u);
    test::ChildProcess child("vexlor_table_helper", {"list"});
    ASSERT_TRUE(child.Started());
    std::string output;
    ASSERT_EQ(child.Finish(&output), 0);
    EXPECT_EQ(ParseRows(output), Rows(*api));
    EXPECT_EQ(ParseRows(output).size(), 3u);
}

TEST_F(DeviceTable, TwoProcessesEnumeratingTogetherKeepEveryEntry) {
    auto api = Attach();
    // Two times 12 is 24 entries, which leaves room in the table's 32 slots, so a missing entry
    // cannot be blamed on a full table.
    constexpr int kEach = 12;
    test::ChildProcess child("vexlor_table_helper", {"add", "3020", std::to_string(kEach), "c"});
    ASSERT_TRUE(child.Started());
    for (int i = 0; i < kEach; ++i) {
        Plug(0x3150, "p" + std::to_string(i));
        api->EnumerateDevices();
    }
    std::string output;
    ASSERT_EQ(child.Finish(&output), 0);
    api->EnumerateDevices();
    const std::vector<Row> rows = Rows(*api);
    ASSERT_EQ(rows.size(), 2u * kEach);
    // Each product numbers its devices 0 .. kEach-1 in the order they came.
    int next3150 = 0;
    int next3020 = 0;
    for (const Row& r : rows) {
        // Only the counter of the row's own product advances, so a gap or a repeated number in
        // either series shows at once, however the two processes interleaved.
        EXPECT_EQ(r.instance, r.product == "3150" ? next3150++ : next3020++) << r.path;
    }
    EXPECT_EQ(next3150, kEach);
    // What the child saw last is the same table, up to the entries the
    // parent added after it finished.
    const std::vector<Row> childRows = ParseRows(output);
    ASSERT_LE(childRows.size(), rows.size());
    ASSERT_GE(childRows.size(), static_cast<size_t>(kEach));
    for (size_t i = 0; i < childRows.size(); ++i) {
        // Entries are only ever appended, so the child's list must be the beginning of the final
        // one. It holds at least the child's own 12 rows.
        EXPECT_EQ(childRows[i], rows[i]);
    }
}

TEST_F(DeviceTable, AHolderThatDiedDoesNotWedgeTheLock) {
    test::ChildProcess child("vexlor_table_helper", {"die-holding-lock"});
    ASSERT_TRUE(child.Started());
    std::string output;
    ASSERT_EQ(child.Finish(&output), 0);
    // rfind with position 0 tests whether the output starts with "locked". Without that proof that
    // the child held the lock when it ended, the attach below would show nothing.
    ASSERT_EQ(output.rfind("locked", 0), 0u) << output;
    auto api = Attach(); // would wait forever on a wedged lock
    Plug(0x3150, "a");
    EXPECT_EQ(api->EnumerateDevices(), 1u);
}

} // namespace
} // namespace vexlor
