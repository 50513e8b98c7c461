// The handle registry and the call frame, through the exports and directly.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "api/CSdkChain.h"
#include "api/CVexlor.h"
#include "support/TestWindow.h"
#include "vexlor/VexlorSdk.h"

namespace vexlor {
namespace {

// A ring of our own, so that tests see the registry's mechanics in isolation.
class TestChain : public CSdkChain {
public:
    // The registry leaves unreleased objects alive at its end; a test ring
    // releases them so that nothing leaks.
    ~TestChain() override {
        for (int32_t h = HeadHandle(); h != 0; h = HeadHandle()) {
            Release(h);
        }
    }
    int32_t Add() {
        return Create([] { return std::make_shared<CVexlor>(); });
    }
    int32_t HeadHandle() {
        platform::CScopedLock lock(lock_);
        return head_ != nullptr ? head_->data.handle : 0;
    }
    // Walks the ring both ways and checks the links agree with the count.
    bool LinksConsistent() {
        platform::CScopedLock lock(lock_);
        if (head_ == nullptr) {
            return count_ == 0;
        }
        Node* node = head_;
        for (int32_t i = 0; i < count_; ++i) {
            if (node->next->previous != node) {
                return false;
            }
            node = node->next;
        }
        return node == head_;
    }
};

TEST(Registry, LookupMovesTheFoundNodeToTheHead) {
    TestChain chain;
    const int32_t a = chain.Add();
    const int32_t b = chain.Add();
    const int32_t c = chain.Add();
    EXPECT_EQ(chain.HeadHandle(), c);
    EXPECT_NE(chain.Acquire(a), nullptr);
    EXPECT_EQ(chain.HeadHandle(), a);
    EXPECT_NE(chain.Acquire(b), nullptr);
    EXPECT_EQ(chain.HeadHandle(), b);
    EXPECT_EQ(chain.Count(), 3);
    EXPECT_TRUE(chain.LinksConsistent());
}

TEST(Registry, HandlesAreNeverZeroAndNeverRepeatALiveHandle) {
    TestChain chain;
    std::set<int32_t> seen;
    // Created within the same millisecond and count, values are still unique.
    for (int i = 0; i < 200; ++i) {
        const int32_t h = chain.Add();
        ASSERT_NE(h, 0);
        ASSERT_TRUE(seen.insert(h).second) << "handle " << h << " drawn twice";
    }
    EXPECT_EQ(chain.Count(), 200);
}

TEST(Registry, ReleaseUnlinksAndASecondReleaseFails) {
    TestChain chain;
    const int32_t a = chain.Add();
    const int32_t b = chain.Add();
    EXPECT_EQ(chain.Release(a), 1);
    EXPECT_EQ(chain.Release(a), 0);
    EXPECT_EQ(chain.Acquire(a), nullptr);
    EXPECT_NE(chain.Acquire(b), nullptr);
    EXPECT_EQ(chain.Release(b), 1);
    EXPECT_EQ(chain.Count(), 0);
    EXPECT_EQ(chain.HeadHandle(), 0);
    EXPECT_TRUE(chain.LinksConsistent());
}

TEST(Registry, ConcurrentLookupsInsertsAndReleasesKeepTheRingIntact) {
    TestChain chain;
    std::vector<int32_t> stable;
    for (int i = 0; i < 8; ++i) {
        stable.push_back(chain.Add());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (chain.Acquire(stable[static_cast<size_t>((i + t) % 8)]) == nullptr) {
                    ++failures;
                }
                if (t % 2 == 0) {
                    const int32_t h = chain.Add();
                    // The acquired reference is dropped before the release,
                    // which waits for every reference to go.
                    const bool found = h != 0 && chain.Acquire(h) != nullptr;
                    if (!found || chain.Release(h) != 1) {
                        ++failures;
                    }
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(chain.Count(), 8);
    EXPECT_TRUE(chain.LinksConsistent());
}

TEST(Registry, ReleaseWaitsForACallInFlightOnTheObject) {
    TestChain chain;
    const int32_t h = chain.Add();
    std::shared_ptr<CVexlor> inFlight = chain.Acquire(h);
    std::weak_ptr<CVexlor> watch = inFlight;
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        EXPECT_EQ(chain.Release(h), 1);
        released = true;
    });
    // The handle is unknown to new calls at once ...
    while (chain.Acquire(h) != nullptr) {
        std::this_thread::yield();
    }
    // ... but the object lives until the call in flight is done with it.
    EXPECT_FALSE(released.load());
    EXPECT_FALSE(watch.expired());
    inFlight.reset();
    releaser.join();
    EXPECT_TRUE(watch.expired());
}

// The failure value of every export for a handle that was never issued or
// was released; nothing is recorded anywhere.
TEST(CallFrame, UnknownHandlesGetEachExportsFailureValue) {
    const int32_t live = Vexlor_Initialize(nullptr);
    ASSERT_NE(live, 0);
    ASSERT_EQ(Vexlor_Release(live), 1);
    for (int32_t h : {0, 1, -1, live}) {
        EXPECT_EQ(Vexlor_Release(h), 0);
        EXPECT_EQ(Vexlor_GetLastError(h), 0);
        EXPECT_EQ(Vexlor_GetStatus(h), 0);
    }
}

TEST(CallFrame, VersionNeedsNoHandle) {
    EXPECT_EQ(Vexlor_GetDllVersion(), 33817888);
}

TEST(CallFrame, ConcurrentHandlesThroughTheExports) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                const int32_t h = Vexlor_Initialize(nullptr);
                if (h == 0 || Vexlor_GetStatus(h) != 0 || Vexlor_Release(h) != 1 ||
                    Vexlor_Release(h) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace vexlor
