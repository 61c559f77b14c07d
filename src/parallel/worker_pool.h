// A small pool of worker threads for the codec's independent coding problems
// (the bit planes of a stripe, runs of stripes, candidate codings): a call
// hands out task indices 0 .. count - 1 to the pool's threads and the calling
// thread, and returns once every task has run. No exception leaves it: a
// thread that cannot be started leaves the pool smaller (down to the calling
// thread alone), never the caller without an answer. The tasks allocate
// through the core's memory with the allocator in place on the thread that
// runs them (format/core_memory.h); the pool itself comes from it too (the
// threads' own bookkeeping is the C++ runtime's).
#pragma once

#include <cstdint>

namespace jbig {

struct WorkerPool;

// One task: index 0 .. count - 1 of the current run, with the run's context.
using WorkerTask = void (*)(void* context, uint32_t index);

// Threads a request of `threads` means: 0 is one per core this process may
// run on, anything else itself, capped at kMaxWorkerThreads.
inline constexpr uint32_t kMaxWorkerThreads = 256;
uint32_t resolveThreadCount(uint32_t threads);

// Cores this process may run on (its CPU affinity), at least 1.
uint32_t availableCores();

// A pool for `threads` threads in all, the calling thread included (so up
// to threads - 1 workers); null when threads <= 1 or no memory. Workers are
// started by the runs that need them, inside the run (a run of n tasks
// starts up to n - 1): the first started takes the first task at once, and
// a pool asked for more threads than its runs have tasks never starts the
// rest. A pool with fewer workers than asked (threads that could not be
// started) still works.
WorkerPool* createWorkerPool(uint32_t threads);
void destroyWorkerPool(WorkerPool* pool);

// Threads that run a pool's tasks, the calling thread included (1 for null):
// those asked for, less any that could not be started.
uint32_t workerPoolThreads(const WorkerPool* pool);

// The next run is the pool's last: its workers end as soon as no task of it
// is left to take, instead of sleeping until the pool is destroyed, so that
// destroyWorkerPool finds them gone (while the calling thread still hands on
// the run's results). Runs after it take the calling thread alone.
void retireWorkerPoolAfterNextRun(WorkerPool* pool);

// Tasks of one ordered run at most (runWorkerTasksInOrder).
inline constexpr uint32_t kMaxOrderedTasks = kMaxWorkerThreads;

// Runs task(context, i) for every i below count and returns when all are
// done. A null pool runs them on the calling thread in order. One run at a
// time per pool; tasks must not run the same pool again.
void runWorkerTasks(WorkerPool* pool, uint32_t count, WorkerTask task, void* context);

// As runWorkerTasks, with results taken in order while later tasks still
// run: the tasks are handed out in the order `order` gives (a permutation of
// 0 .. count - 1, e.g. the longest first; null: 0, 1, ...), and done(context,
// i) is called on the calling thread for i = 0, 1, ... count - 1 in turn,
// each once task i has returned: between the calling thread's own tasks and
// while it waits for the workers'. Returns once every task and every done
// call has returned. A null pool runs task(i) then done(i) for each i in
// turn. Above kMaxOrderedTasks tasks, every done call comes after the last task.
void runWorkerTasksInOrder(WorkerPool* pool, uint32_t count, const uint32_t* order, WorkerTask task, WorkerTask done,
                           void* context);

}  // namespace jbig
