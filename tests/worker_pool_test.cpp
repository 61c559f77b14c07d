// The worker pool's runs: every task once; results handed on in order, on
// the calling thread, while later tasks still run; workers started only as
// a run needs them; and a pool whose workers retired after its last run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "parallel/worker_pool.h"

namespace jbig::test {
namespace {

// Tasks that end out of order: task i runs longer the smaller i is, so the
// results of later tasks are ready first.
struct OrderedRun {
    explicit OrderedRun(uint32_t n) : count(n), ran(new std::atomic<int>[n]), ended(new std::atomic<bool>[n]) {
        for (uint32_t i = 0; i < n; ++i) ran[i] = 0, ended[i] = false;
    }
    uint32_t count;
    std::thread::id caller = std::this_thread::get_id();
    std::unique_ptr<std::atomic<int>[]> ran;
    std::unique_ptr<std::atomic<bool>[]> ended;
    std::vector<uint32_t> handedOn;  // done calls, in the order they came
    bool doneElsewhere = false;      // a done call off the calling thread
    bool doneEarly = false;          // a done call before its task ended
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

void slowTask(void* context, uint32_t i) {
    auto* run = static_cast<OrderedRun*>(context);
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->threads.insert(std::this_thread::get_id());
    }
    run->ran[i] += 1;
    if (run->count <= 32) std::this_thread::sleep_for(std::chrono::microseconds(150 * (run->count - i)));
    run->ended[i] = true;
}

void handOn(void* context, uint32_t i) {
    auto* run = static_cast<OrderedRun*>(context);
    if (std::this_thread::get_id() != run->caller) run->doneElsewhere = true;
    if (!run->ended[i]) run->doneEarly = true;
    run->handedOn.push_back(i);
}

TEST(WorkerPool, OrderedRunsHandOnEveryResultInOrder) {
    // More tasks than threads, fewer, as many, one, and more than an ordered
    // run tracks (then every result after the last task).
    for (uint32_t threads : {1u, 2u, 4u, 8u}) {
        for (uint32_t count : {0u, 1u, 3u, 8u, 20u, kMaxOrderedTasks + 44}) {
            for (const bool reversed : {false, true}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " tasks"
                                                << (reversed ? ", handed out last first" : ""));
                WorkerPool* pool = createWorkerPool(threads);
                OrderedRun run(count);
                std::vector<uint32_t> order(count);
                for (uint32_t k = 0; k < count; ++k) order[k] = reversed ? count - 1 - k : k;
                runWorkerTasksInOrder(pool, count, reversed ? order.data() : nullptr, slowTask, handOn, &run);
                std::vector<uint32_t> expected(count);
                for (uint32_t i = 0; i < count; ++i) {
                    expected[i] = i;
                    EXPECT_EQ(run.ran[i].load(), 1) << "task " << i;
                }
                EXPECT_EQ(run.handedOn, expected);
                EXPECT_FALSE(run.doneElsewhere);
                EXPECT_FALSE(run.doneEarly);
                destroyWorkerPool(pool);
            }
        }
    }
}

TEST(WorkerPool, WorkersStartOnlyAsRunsNeedThem) {
    WorkerPool* pool = createWorkerPool(16);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(workerPoolThreads(pool), 16u);
    // Two tasks: the calling thread and at most one worker.
    OrderedRun two(2);
    runWorkerTasksInOrder(pool, 2, nullptr, slowTask, handOn, &two);
    EXPECT_LE(two.threads.size(), 2u);
    // A run of many tasks after it still takes every one once.
    OrderedRun many(40);
    runWorkerTasks(pool, 40, slowTask, &many);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(many.ran[i].load(), 1) << "task " << i;
    EXPECT_LE(many.threads.size(), 16u);
    destroyWorkerPool(pool);
}

TEST(WorkerPool, RetiredWorkersLeaveLaterRunsToTheCallingThread) {
    for (const bool ordered : {false, true}) {
        WorkerPool* pool = createWorkerPool(4);
        ASSERT_NE(pool, nullptr);
        retireWorkerPoolAfterNextRun(pool);
        // A run of one task is the calling thread's alone: the next run with
        // workers is still the last one.
        OrderedRun one(1);
        runWorkerTasks(pool, 1, slowTask, &one);
        EXPECT_EQ(workerPoolThreads(pool), 4u);
        OrderedRun last(6);
        if (ordered)
            runWorkerTasksInOrder(pool, 6, nullptr, slowTask, handOn, &last);
        else
            runWorkerTasks(pool, 6, slowTask, &last);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(last.ran[i].load(), 1) << "task " << i;
        EXPECT_EQ(workerPoolThreads(pool), 1u);
        OrderedRun after(5);
        runWorkerTasksInOrder(pool, 5, nullptr, slowTask, handOn, &after);
        EXPECT_EQ(after.threads, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_EQ(after.handedOn, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
        destroyWorkerPool(pool);
    }
}

}  // namespace
}  // namespace jbig::test
