// The worker pool: threads that sleep on a condition variable between runs
// and take task indices from an atomic counter during a run. Workers are
// started inside the first runs that need them, so that a one-call decode
// or encode does not wait for every thread before its first task begins.
#include "parallel/worker_pool.h"

#include "format/core_memory.h"

// Threads are started only where the platform has them and a thread that
// cannot start can be caught (a build without exceptions, a WebAssembly
// build without threads: every pool is then the calling thread alone).
#if (defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)) || !defined(__cpp_exceptions)
#define JBIG_POOL_HAS_THREADS 0
#else
#define JBIG_POOL_HAS_THREADS 1
#endif

#if JBIG_POOL_HAS_THREADS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#endif

#if defined(__linux__)
#include <sched.h>
#endif

namespace jbig {

#if JBIG_POOL_HAS_THREADS

struct WorkerPool {
    std::mutex mutex;
    std::condition_variable wake;      // a run starts, or the pool ends
    std::condition_variable finished;  // the last worker left the run; in an ordered run, a task ended
    uint64_t generation = 0;           // counts runs, so that a worker joins each once
    bool stopping = false;
    bool retiring = false;  // the workers end after the next run
    bool retired = false;   // they did: runs take the calling thread alone
    WorkerTask task = nullptr;
    void* context = nullptr;
    const uint32_t* order = nullptr;           // the hand-out order, or null for 0, 1, ...
    bool ordered = false;                      // tasks mark taskDone as they end
    const CoreAllocator* allocator = nullptr;  // the calling thread's, for the tasks' blocks
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    uint32_t busy = 0;     // workers still inside the current run
    uint32_t wanted = 0;   // workers asked for, less those that could not be started
    uint32_t started = 0;  // workers running (the calling thread's count: only it starts and joins them)
    std::atomic<uint8_t> taskDone[kMaxOrderedTasks];
    std::thread workers[kMaxWorkerThreads - 1];
};

namespace {

// Task i of the run: the k-th handed out.
inline uint32_t taskAt(const uint32_t* order, uint32_t k) { return order != nullptr ? order[k] : k; }

void takeTasks(WorkerPool* pool, WorkerTask task, void* context, uint32_t count, const uint32_t* order, bool ordered) {
    for (;;) {
        const uint32_t k = pool->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) return;
        const uint32_t i = taskAt(order, k);
        task(context, i);
        if (ordered) {
            {
                std::lock_guard<std::mutex> lock(pool->mutex);
                pool->taskDone[i].store(1, std::memory_order_release);
            }
            pool->finished.notify_one();
        }
    }
}

// seen: the run before the first one the worker joins.
void workerLoop(WorkerPool* pool, uint64_t seen) {
    for (;;) {
        WorkerTask task;
        void* context;
        uint32_t count;
        const uint32_t* order;
        bool ordered;
        const CoreAllocator* allocator;
        bool last;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [&] { return pool->stopping || pool->generation != seen; });
            if (pool->stopping) return;
            seen = pool->generation;
            last = pool->retiring;
            task = pool->task;
            context = pool->context;
            count = pool->count;
            order = pool->order;
            ordered = pool->ordered;
            allocator = pool->allocator;
        }
        {
            // The tasks allocate as the calling thread would: from its caller's allocator.
            const MemoryScope scope(allocator);
            takeTasks(pool, task, context, count, order, ordered);
        }
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (--pool->busy == 0) pool->finished.notify_one();
        if (last) return;
    }
}

// Starts a new run: every worker running joins it.
void publishRun(WorkerPool* pool, uint32_t count, WorkerTask task, void* context, const uint32_t* order, bool ordered) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->task = task;
        pool->context = context;
        pool->count = count;
        pool->order = order;
        pool->ordered = ordered;
        pool->allocator = currentAllocator();
        pool->next.store(0, std::memory_order_relaxed);
        if (ordered)
            for (uint32_t i = 0; i < count; ++i) pool->taskDone[i].store(0, std::memory_order_relaxed);
        pool->busy = pool->started;
        ++pool->generation;
    }
    pool->wake.notify_all();
}

// Inside a run: starts workers until `need` run (or no more can start);
// each joins the run at once, so the first started takes the first task
// while the next ones are still being started.
void startWorkers(WorkerPool* pool, uint32_t need) {
    if (need > pool->wanted) need = pool->wanted;
    while (pool->started < need) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            ++pool->busy;
            before = pool->generation - 1;
        }
        bool ok = true;
        try {
            pool->workers[pool->started] = std::thread(workerLoop, pool, before);
        } catch (const std::system_error&) {
            ok = false;  // no more threads: the pool works with those it has
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok) {
            std::lock_guard<std::mutex> lock(pool->mutex);
            if (--pool->busy == 0) pool->finished.notify_one();
            pool->wanted = pool->started;
            return;
        }
        ++pool->started;
    }
}

void waitForWorkers(WorkerPool* pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->busy == 0; });
    if (pool->retiring) pool->retired = true;
}

// Whether a run of count tasks takes the calling thread alone.
bool runsAlone(const WorkerPool* pool, uint32_t count) {
    return pool == nullptr || pool->wanted == 0 || pool->retired || count == 1;
}

}  // namespace

uint32_t availableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return uint32_t(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

uint32_t resolveThreadCount(uint32_t threads) {
    const uint32_t n = threads == 0 ? availableCores() : threads;
    return n > kMaxWorkerThreads ? kMaxWorkerThreads : n;
}

WorkerPool* createWorkerPool(uint32_t threads) {
    threads = resolveThreadCount(threads);
    if (threads <= 1) return nullptr;
    void* block = coreAlloc(uint32_t(sizeof(WorkerPool)));
    if (block == nullptr) return nullptr;
    auto* pool = new (block) WorkerPool;
    pool->wanted = threads - 1;
    return pool;
}

void retireWorkerPoolAfterNextRun(WorkerPool* pool) {
    if (pool == nullptr) return;
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->retiring = true;
}

void destroyWorkerPool(WorkerPool* pool) {
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
    }
    pool->wake.notify_all();
    for (uint32_t i = 0; i < pool->started; ++i) pool->workers[i].join();
    pool->~WorkerPool();
    coreFree(pool);
}

uint32_t workerPoolThreads(const WorkerPool* pool) { return pool == nullptr || pool->retired ? 1 : pool->wanted + 1; }

void runWorkerTasks(WorkerPool* pool, uint32_t count, WorkerTask task, void* context) {
    if (count == 0) return;
    if (runsAlone(pool, count)) {
        for (uint32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    publishRun(pool, count, task, context, nullptr, false);
    startWorkers(pool, count - 1);
    takeTasks(pool, task, context, count, nullptr, false);
    waitForWorkers(pool);
}

void runWorkerTasksInOrder(WorkerPool* pool, uint32_t count, const uint32_t* order, WorkerTask task, WorkerTask done,
                           void* context) {
    if (count == 0) return;
    if (runsAlone(pool, count)) {
        for (uint32_t i = 0; i < count; ++i) {
            task(context, i);
            done(context, i);
        }
        return;
    }
    if (count > kMaxOrderedTasks) {
        publishRun(pool, count, task, context, order, false);
        startWorkers(pool, count - 1);
        takeTasks(pool, task, context, count, order, false);
        waitForWorkers(pool);
        for (uint32_t i = 0; i < count; ++i) done(context, i);
        return;
    }
    publishRun(pool, count, task, context, order, true);
    startWorkers(pool, count - 1);
    uint32_t delivered = 0;
    auto deliverReady = [&] {
        while (delivered < count && pool->taskDone[delivered].load(std::memory_order_acquire) != 0)
            done(context, delivered++);
    };
    // The calling thread takes tasks as the workers do, handing on every
    // result that is ready in between.
    for (;;) {
        deliverReady();
        const uint32_t k = pool->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) break;
        const uint32_t i = taskAt(order, k);
        task(context, i);
        pool->taskDone[i].store(1, std::memory_order_release);
    }
    while (delivered < count) {
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->finished.wait(lock, [&] { return pool->taskDone[delivered].load(std::memory_order_acquire) != 0; });
        }
        deliverReady();
    }
    waitForWorkers(pool);
}

#else  // !JBIG_POOL_HAS_THREADS

struct WorkerPool {};

uint32_t availableCores() { return 1; }

uint32_t resolveThreadCount(uint32_t threads) {
    const uint32_t n = threads == 0 ? availableCores() : threads;
    return n > kMaxWorkerThreads ? kMaxWorkerThreads : n;
}

WorkerPool* createWorkerPool(uint32_t) { return nullptr; }
void retireWorkerPoolAfterNextRun(WorkerPool*) {}
void destroyWorkerPool(WorkerPool*) {}
uint32_t workerPoolThreads(const WorkerPool*) { return 1; }

void runWorkerTasks(WorkerPool*, uint32_t count, WorkerTask task, void* context) {
    for (uint32_t i = 0; i < count; ++i) task(context, i);
}

void runWorkerTasksInOrder(WorkerPool*, uint32_t count, const uint32_t*, WorkerTask task, WorkerTask done,
                           void* context) {
    for (uint32_t i = 0; i < count; ++i) {
        task(context, i);
        done(context, i);
    }
}

#endif

}  // namespace jbig
