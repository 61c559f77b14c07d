// The batch runner: a shared index over the inputs, N worker threads.
#include "jbig/batch_runner.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace jbig::tools {
namespace {

std::string megabytes(uint64_t bytes) {
    char buf[32];
    if (bytes < 10 * 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 10 * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", double(bytes) / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    return buf;
}

constexpr size_t kWarningsShown = 8;

// "jbig: 3 files, 1 failed, 1.2 MiB in, 80.0 KiB out, ratio 15.0 : 1" (the
// ratio of image bytes to JBIG bytes); "jbig: 3 files tested, 1 damaged".
std::string batchSummary(const Options& o, size_t files, size_t failed, uint64_t in, uint64_t out) {
    std::string line = "jbig: " + std::to_string(files) + (files == 1 ? " file" : " files");
    if (o.testOnly) return line + " tested, " + std::to_string(failed) + " damaged or unreadable";
    line += ", " + std::to_string(failed) + " failed, " + megabytes(in) + " in, " + megabytes(out) + " out";
    const uint64_t image = o.command == Command::Encode ? in : out;
    const uint64_t coded = o.command == Command::Encode ? out : in;
    if (image != 0 && coded != 0 && o.command != Command::Layers) {
        char ratio[48];
        std::snprintf(ratio, sizeof ratio, ", ratio %.1f : 1", double(image) / double(coded));
        line += ratio;
    }
    return line;
}

// One task, with an allocation that fails anywhere in it made the file's
// error (the places that allocate whole images say which image; this is
// the boundary for the rest). Whatever the task created is released by its
// destructors on the way out, temporary outputs included.
TaskResult runGuarded(const Task& task, const std::string& input) {
    try {
        return task(input);
    } catch (const std::bad_alloc&) {
        TaskResult r;
        r.fail("out of memory: an allocation failed, nothing was written");
        return r;
    }
}

struct Progress {
    std::mutex lock;
    bool show = false;
    size_t total = 0, done = 0, failed = 0;
    uint64_t in = 0, out = 0;

    void clearLine() {
        if (show) std::fputs("\r\033[K", stderr);
    }
    void drawLine() {
        if (!show) return;
        std::fprintf(stderr, "\rjbig: %zu/%zu files%s, %s in, %s out", done, total,
                     failed ? (", " + std::to_string(failed) + " failed").c_str() : "", megabytes(in).c_str(),
                     megabytes(out).c_str());
        std::fflush(stderr);
    }
};

}  // namespace

int runBatch(const Options& options, const Task& task) {
    const std::vector<std::string>& inputs = options.inputs;
    Progress progress;
    progress.total = inputs.size();
    progress.show = !options.quiet && isatty(STDERR_FILENO) && options.command != Command::Info &&
                    (inputs.size() > 1 || !options.outputDir.empty());
    std::vector<TaskResult> results(inputs.size());
    std::atomic<size_t> next{0};
    // Info prints in input order; the other commands print as files finish.
    bool ordered = options.command == Command::Info;

    auto report = [&](size_t i) {
        const TaskResult& r = results[i];
        std::lock_guard<std::mutex> guard(progress.lock);
        progress.clearLine();
        ++progress.done;
        progress.in += r.bytesIn;
        progress.out += r.bytesOut;
        if (!options.quiet) {
            // A damaged file can make a library warn on every row: the first
            // few say what is wrong, a count says how often.
            size_t shown = 0;
            for (const std::string& w : r.warnings)
                if (shown++ < kWarningsShown || options.verbose)
                    std::fprintf(stderr, "%s: warning: %s\n", inputs[i].c_str(), w.c_str());
            if (shown > kWarningsShown && !options.verbose)
                std::fprintf(stderr, "%s: warning: ... and %zu more warnings (-v shows them all)\n", inputs[i].c_str(),
                             shown - kWarningsShown);
        }
        if (options.verbose)
            for (const std::string& n : r.notes) std::fprintf(stderr, "%s: %s\n", inputs[i].c_str(), n.c_str());
        if (!r.ok) {
            ++progress.failed;
            std::fprintf(stderr, "%s: %s\n", inputs[i].c_str(), r.error.c_str());
        }
        if (!ordered && !r.text.empty()) std::fputs(r.text.c_str(), stdout);
        progress.drawLine();
    };
    auto worker = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < inputs.size();) {
            auto start = std::chrono::steady_clock::now();
            results[i] = runGuarded(task, inputs[i]);
            if (options.verbose) {
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                char line[96];
                std::snprintf(line, sizeof line, "%.1f ms, %llu bytes in, %llu bytes out", ms,
                              static_cast<unsigned long long>(results[i].bytesIn),
                              static_cast<unsigned long long>(results[i].bytesOut));
                results[i].notes.push_back(line);
            }
            report(i);
        }
    };
    unsigned threads = ordered ? 1 : options.jobs;
    if (threads > inputs.size()) threads = unsigned(inputs.size());
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
    }
    if (progress.show) std::fputs("\n", stderr);
    if (ordered && options.json && !options.jsonLines && results.size() > 1) {
        // Several files: one JSON array (each object is one line of text).
        std::fputs("[\n", stdout);
        for (size_t i = 0; i < results.size(); ++i) {
            std::string object = results[i].text;
            while (!object.empty() && object.back() == '\n') object.pop_back();
            std::fprintf(stdout, "%s%s\n", object.c_str(), i + 1 < results.size() ? "," : "");
        }
        std::fputs("]\n", stdout);
    } else if (ordered) {
        for (const TaskResult& r : results) std::fputs(r.text.c_str(), stdout);
    }
    // A batch ends with one line on what it did, unless -q.
    if (!options.quiet && options.command != Command::Info && (inputs.size() > 1 || !options.outputDir.empty()))
        std::fprintf(stderr, "%s\n", batchSummary(options, progress.done, progress.failed, progress.in,
                                                  progress.out).c_str());
    std::fflush(stdout);
    return progress.failed == 0 ? 0 : 1;
}

}  // namespace jbig::tools
