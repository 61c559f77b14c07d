// The worker pool: threads that sleep on a condition variable between runs
// and take task indices from an atomic counter during a run.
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
    std::condition_variable finished;  // the last worker left the run
    uint64_t generation = 0;           // counts runs, so that a worker joins each once
    bool stopping = false;
    WorkerTask task = nullptr;
    void* context = nullptr;
    const CoreAllocator* allocator = nullptr;  // the calling thread's, for the tasks' blocks
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    uint32_t busy = 0;                 // workers still inside the current run
    uint32_t started = 0;              // workers running
    std::thread workers[kMaxWorkerThreads - 1];
};

namespace {

void takeTasks(WorkerPool* pool, WorkerTask task, void* context, uint32_t count) {
    for (;;) {
        const uint32_t i = pool->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        task(context, i);
    }
}

void workerLoop(WorkerPool* pool) {
    uint64_t seen = 0;
    for (;;) {
        WorkerTask task;
        void* context;
        uint32_t count;
        const CoreAllocator* allocator;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [&] { return pool->stopping || pool->generation != seen; });
            if (pool->stopping) return;
            seen = pool->generation;
            task = pool->task;
            context = pool->context;
            count = pool->count;
            allocator = pool->allocator;
        }
        {
            // The tasks allocate as the calling thread would: from its caller's allocator.
            const MemoryScope scope(allocator);
            takeTasks(pool, task, context, count);
        }
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (--pool->busy == 0) pool->finished.notify_one();
    }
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
    for (uint32_t i = 0; i + 1 < threads; ++i) {
        try {
            pool->workers[i] = std::thread(workerLoop, pool);
        } catch (const std::system_error&) {
            break;  // no more threads: the pool works with those it has
        } catch (const std::bad_alloc&) {
            break;
        }
        ++pool->started;
    }
    return pool;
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

uint32_t workerPoolThreads(const WorkerPool* pool) { return pool == nullptr ? 1 : pool->started + 1; }

void runWorkerTasks(WorkerPool* pool, uint32_t count, WorkerTask task, void* context) {
    if (count == 0) return;
    if (pool == nullptr || pool->started == 0 || count == 1) {
        for (uint32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->task = task;
        pool->context = context;
        pool->count = count;
        pool->allocator = currentAllocator();
        pool->next.store(0, std::memory_order_relaxed);
        pool->busy = pool->started;
        ++pool->generation;
    }
    pool->wake.notify_all();
    takeTasks(pool, task, context, count);
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->busy == 0; });
}

#else  // !JBIG_POOL_HAS_THREADS

struct WorkerPool {};

uint32_t availableCores() { return 1; }

uint32_t resolveThreadCount(uint32_t threads) {
    const uint32_t n = threads == 0 ? availableCores() : threads;
    return n > kMaxWorkerThreads ? kMaxWorkerThreads : n;
}

WorkerPool* createWorkerPool(uint32_t) { return nullptr; }
void destroyWorkerPool(WorkerPool*) {}
uint32_t workerPoolThreads(const WorkerPool*) { return 1; }

void runWorkerTasks(WorkerPool*, uint32_t count, WorkerTask task, void* context) {
    for (uint32_t i = 0; i < count; ++i) task(context, i);
}

#endif

}  // namespace jbig
