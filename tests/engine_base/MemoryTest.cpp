/*
 * Exercises the debug heap from outside: blocks are allocated, resized and freed through it, then
 * its running totals and its printed text are compared with values worked out by hand. The fixture
 * starts the module before a test body and shuts it down afterwards, so records and the peak of
 * one test do not reach the next. The two tests outside the fixture depend on the module being
 * down when they begin and manage its state themselves. Expected text is built at run time because
 * the report contains block addresses.
 */
#include <gtest/gtest.h>

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "VukoMemory.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC rejects an attribute placed after the declarator of a function
// definition.
std::string Format(const char *pchFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *pchFormat, ...)
{
    // vsnprintf stops at 511 characters plus the terminator, so longer text would be cut and
    // compare unequal instead of overrunning the buffer.
    char ach[512];
    va_list args;
    va_start(args, pchFormat);
    vsnprintf(ach, sizeof(ach), pchFormat, args);
    va_end(args);
    return ach;
}

// Runs the report inside a capture of its own and returns what was printed, or an empty string if
// nothing was. googletest permits one stdout capture at a time, so a capture opened by the caller
// must be read before this is called.
std::string LeakReport()
{
    CaptureStdout();
    dbg_ReportMemoryLeak();
    return GetCapturedStdout();
}

class MemoryTest : public testing::Test {
protected:
    // If this assertion fails, googletest skips the test body but still runs TearDown.
    void SetUp() override { ASSERT_EQ(VukoMemory_Initialize(), 1); }
    void TearDown() override { VukoMemory_Uninitialize(); }
};

// The current total goes 150, 50, 80, 0 while the peak stays at 150: the later 30 bytes lift the
// total only to 80, and freeing does not lower the peak.
TEST_F(MemoryTest, CurrentAndPeakTotalsFollowAllocations)
{
    void *p100 = dbg_malloc(100, "a.cpp", 1);
    void *p50 = dbg_malloc(50, "a.cpp", 2);
    ASSERT_TRUE(p100 && p50);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 150);
    dbg_free(p100, "a.cpp", 3);
    void *p30 = dbg_malloc(30, "a.cpp", 4);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 80);
    EXPECT_EQ(VukoMemory_QueryPeakTotal(), 150);
    dbg_free(p50, "a.cpp", 5);
    dbg_free(p30, "a.cpp", 6);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
    EXPECT_EQ(VukoMemory_QueryPeakTotal(), 150);
}

// The second call must report success without emptying the list; a reset would make the total 0
// instead of 10.
TEST_F(MemoryTest, InitializingTwiceKeepsTheRecords)
{
    void *p = dbg_malloc(10, "a.cpp", 1);
    EXPECT_EQ(VukoMemory_Initialize(), 1);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 10);
    dbg_free(p, "a.cpp", 2);
}

// Pins the whole report text. The sizes are chosen so that the divisions round down: 2048 + 1000 =
// 3048 bytes, which is 2 KBytes (3048 / 1024) and 0 MBytes.
TEST_F(MemoryTest, LeakReportListsBlocksNewestFirst)
{
    void *pOld = dbg_malloc(2048, "old.cpp", 11);
    void *pNew = dbg_malloc(1000, "new.cpp", 22);
    std::string strExpected = "Some memory is still allocated!\n"
                              "Leaked memory: 3048 Bytes = 2 KBytes = 0 MBytes\n"
                              " --- dbg_ReportMemoryLeak -------------\n" +
                              Format("1000 @%p  (new.cpp line 22)\n", pNew) +
                              Format("2048 @%p  (old.cpp line 11)\n", pOld) +
                              " --- SUM: 3048 bytes = 2 KBytes ---\n"
                              " --- Accounted SUM: 3048 bytes = 2 KBytes ---\n";
    EXPECT_EQ(LeakReport(), strExpected);
    // The older block goes first, so a record behind the head of the list is unlinked before the
    // head itself.
    dbg_free(pOld, "a.cpp", 1);
    dbg_free(pNew, "a.cpp", 2);
}

TEST_F(MemoryTest, CleanRunPrintsNoReport)
{
    dbg_free(dbg_malloc(64, "a.cpp", 1), "a.cpp", 2);
    EXPECT_EQ(LeakReport(), "");
}

TEST_F(MemoryTest, ReallocOfNullIsRecordedUnderUnknown)
{
    void *p = dbg_realloc(nullptr, 40, "a.cpp", 7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 40);
    EXPECT_NE(LeakReport().find(Format("40 @%p  (Unknown line 0)\n", p)), std::string::npos);
    dbg_free(p, "a.cpp", 8);
}

TEST_F(MemoryTest, ReallocToZeroFreesTheBlock)
{
    void *p = dbg_malloc(40, "a.cpp", 1);
    // The capture shows that the block is found and released silently, without the warning given
    // for an unlisted block.
    CaptureStdout();
    EXPECT_EQ(dbg_realloc(p, 0, "a.cpp", 2), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
}

// Resizing must replace the old size in the totals, not add to it. Growing 100 bytes to 1,048,576
// beside a block of 16 gives 1,048,592 for both current total and peak; counting old and new
// together would give a peak of 1,048,692.
TEST_F(MemoryTest, ReallocMovesTheRecordWithItsNewSizeAndCaller)
{
    void *pFirst = dbg_malloc(16, "first.cpp", 1);
    void *p = dbg_malloc(100, "a.cpp", 1);
    memset(p, 0x5a, 100);
    /* Large enough to move the block in any heap. */
    char *pGrown = static_cast<char *>(dbg_realloc(p, 1 << 20, "b.cpp", 9));
    ASSERT_NE(pGrown, nullptr);
    // Index 99 is the last byte of the old block, so this fails if the contents were copied short.
    EXPECT_EQ(pGrown[99], 0x5a);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 16 + (1 << 20));
    EXPECT_EQ(VukoMemory_QueryPeakTotal(), 16 + (1 << 20));
    /* The record keeps its place in the list: still the newest. */
    std::string strReport = LeakReport();
    // The cast is needed because %p takes a void pointer.
    size_t iGrown = strReport.find(Format("1048576 @%p  (b.cpp line 9)\n", (void *)pGrown));
    size_t iFirst = strReport.find(Format("16 @%p  (first.cpp line 1)\n", pFirst));
    EXPECT_NE(iGrown, std::string::npos);
    EXPECT_LT(iGrown, iFirst);
    // Shrinking lowers the current total to 16 + 10 = 26 and leaves the peak alone.
    pGrown = static_cast<char *>(dbg_realloc(pGrown, 10, "c.cpp", 3));
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 26);
    EXPECT_EQ(VukoMemory_QueryPeakTotal(), 16 + (1 << 20));
    dbg_free(pGrown, "a.cpp", 4);
    dbg_free(pFirst, "a.cpp", 5);
    EXPECT_EQ(LeakReport(), "");
}

// The block comes from plain malloc and has no record. Its size is therefore unknown to the
// module, and the total has to stay at 0 rather than drop below it.
TEST_F(MemoryTest, FreeingAForeignBlockWarnsAndFreesIt)
{
    void *pForeign = malloc(32); /* a leak here would show in the sanitizer run */
    CaptureStdout();
    dbg_free(pForeign, "x.cpp", 42);
    EXPECT_EQ(GetCapturedStdout(),
              Format("[dbg_free] : Warning, memory block cannot be found in list (%p)!\n",
                     pForeign) +
                  "             Caller: x.cpp line 42\n");
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
}

TEST_F(MemoryTest, ReallocOfAForeignBlockWarnsAndAccountsItUnderUnknown)
{
    void *pForeign = malloc(32);
    CaptureStdout();
    void *p = dbg_realloc(pForeign, 64, "y.cpp", 5);
    // Read here, before LeakReport opens the next capture.
    std::string strLog = GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(strLog,
              Format("[dbg_realloc] : Warning, memory block cannot be found in list (%p)!\n",
                     pForeign) +
                  "                Caller: y.cpp line 5\n");
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 64);
    EXPECT_NE(LeakReport().find(Format("64 @%p  (Unknown line 0)\n", p)), std::string::npos);
    dbg_free(p, "a.cpp", 1);
}

// Sizes cycle through 1 to 97, so no request is for zero bytes, and a block's size can be
// recomputed from its index when it is freed.
TEST_F(MemoryTest, FreeingInAnyOrderAmongManyBlocksKeepsTheTotals)
{
    std::vector<void *> blocks;
    int64_t i64Expected = 0;
    for (int i = 0; i < 5000; i++) {
        blocks.push_back(dbg_malloc(i % 97 + 1, "many.cpp", i));
        i64Expected += i % 97 + 1;
    }
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), i64Expected);
    /* Oldest first, then every other from the middle: the worst order for a
     * search from the newest record. */
    for (size_t i = 0; i < blocks.size(); i += 2) {
        dbg_free(blocks[i], "many.cpp", 0);
        i64Expected -= (int64_t)(i % 97 + 1);
    }
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), i64Expected);
    // The even indices are gone by now; the remaining 2,500 odd ones bring the total to 0.
    for (size_t i = 1; i < blocks.size(); i += 2)
        dbg_free(blocks[i], "many.cpp", 0);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
    EXPECT_EQ(LeakReport(), "");
}

TEST_F(MemoryTest, ThreadsAllocatingAtOnceLeaveConsistentTotals)
{
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes t while earlier threads are
    // still running. Each thread frees only blocks it allocated.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            std::vector<void *> blocks;
            for (int i = 0; i < 2000; i++)
                blocks.push_back(dbg_malloc(8 + t, "thread.cpp", i));
            for (void *p : blocks)
                dbg_free(p, "thread.cpp", 0);
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
    EXPECT_GT(VukoMemory_QueryPeakTotal(), 0);
    // How far the threads overlap varies from run to run, so the peak has only bounds. The upper
    // one is reached if all four hold their 2,000 blocks at once: 2000 * 38 = 76,000 bytes.
    EXPECT_LE(VukoMemory_QueryPeakTotal(), 2000 * (8 + 9 + 10 + 11));
}

// Three blocks of 1 GiB make 3,221,225,472 bytes, above the 2,147,483,647 that a signed 32-bit
// counter can hold. Both the totals and the printed sums must survive that.
TEST_F(MemoryTest, TotalsBeyondTwoGibibytesAreCountedRight)
{
    /* Untouched blocks: the pages are never committed. */
    const size_t cbGiB = (size_t)1 << 30;
    std::vector<void *> blocks;
    for (int i = 0; i < 3; i++) {
        void *p = dbg_malloc(cbGiB, "big.cpp", i);
        // Skipping leaves the test at once. Blocks obtained in earlier rounds stay listed and are
        // left to the shutdown in TearDown.
        if (!p)
            GTEST_SKIP() << "no address space for 3 GiB";
        blocks.push_back(p);
    }
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 3 * (int64_t)cbGiB);
    std::string strReport = LeakReport();
    EXPECT_NE(strReport.find("Leaked memory: 3221225472 Bytes = 3145728 KBytes = 3072 MBytes\n"),
              std::string::npos);
    EXPECT_NE(strReport.find(" --- SUM: 3221225472 bytes = 3145728 KBytes ---\n"),
              std::string::npos);
    EXPECT_NE(strReport.find(" --- Accounted SUM: 3221225472 bytes = 3145728 KBytes ---\n"),
              std::string::npos);
    for (void *p : blocks)
        dbg_free(p, "big.cpp", 9);
    EXPECT_EQ(VukoMemory_QueryPeakTotal(), 3 * (int64_t)cbGiB);
}

// Without initialization the allocation still yields usable memory and free still accepts it, but
// nothing is counted. Each call prints one line.
TEST(MemoryUninitializedTest, CallsUseThePlainHeapAndSayWhy)
{
    CaptureStdout();
    void *p = dbg_malloc(24, "a.cpp", 1);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 24);
    // Realloc refuses by returning null and leaves the old block valid, which is why p itself is
    // freed next.
    EXPECT_EQ(dbg_realloc(p, 48, "a.cpp", 2), nullptr);
    dbg_free(p, "a.cpp", 3);
    EXPECT_EQ(GetCapturedStdout(), "[dbg_malloc] : Could not get semaphore!\n"
                                   "[dbg_realloc] : Could not get semaphore!\n"
                                   "[dbg_free] : Could not get semaphore!\n");
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
}

// A new start must begin with an empty list and both totals at 0; a peak of 100 here would mean
// that state outlived the shutdown.
TEST(MemoryUninitializedTest, UninitializingFreesWhatIsStillListed)
{
    ASSERT_EQ(VukoMemory_Initialize(), 1);
    dbg_malloc(100, "kept.cpp", 1); /* freed by the module: the sanitizer run checks it */
    VukoMemory_Uninitialize();
    ASSERT_EQ(VukoMemory_Initialize(), 1);
    EXPECT_EQ(VukoMemory_QueryCurrentTotal(), 0);
    EXPECT_EQ(VukoMemory_QueryPeakTotal(), 0);
    EXPECT_EQ(LeakReport(), "");
    VukoMemory_Uninitialize();
}

} // namespace
