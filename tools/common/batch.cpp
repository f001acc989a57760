#include "tools/common/batch.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/platform/platform.h"
#include "tools/common/cli.h"

namespace batch {
namespace {

// The stack of the worker threads; sanitizer builds need more for their own
// bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t WORKER_STACK = 4u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t WORKER_STACK = 4u << 20;
#else
constexpr size_t WORKER_STACK = 256u << 10;
#endif
#else
constexpr size_t WORKER_STACK = 256u << 10;
#endif

// Runs `body` on `count` threads of WORKER_STACK bytes of stack and waits for
// them. One job runs on the calling thread, switched to a stack of that size.
void run_on_threads(size_t count, const std::function<void()>& body) {
    auto call = [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); };
    if (count == 1 && platform_run_on_stack(WORKER_STACK, call, const_cast<std::function<void()>*>(&body))) return;
    std::vector<pthread_t> threads(count);
    std::vector<bool> started(count, false);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    size_t running = 0;
    for (size_t i = 0; i < count; ++i) {
        started[i] = pthread_create(&threads[i], &attr, entry, const_cast<std::function<void()>*>(&body)) == 0;
        if (started[i]) ++running;
    }
    pthread_attr_destroy(&attr);
    if (running == 0) body();  // no thread could start: the work still gets done
    for (size_t i = 0; i < count; ++i)
        if (started[i]) pthread_join(threads[i], nullptr);
}

// Messages from several workers: one job's at a time, in the jobs' order, the
// progress line kept last.
struct Messages {
    std::mutex lock;
    std::vector<bool> finished;
    size_t next = 0;  // the first job whose messages are not out yet
    size_t done = 0;
    bool progress_shown = false;
};

void clear_progress(Messages* m) {
    if (m->progress_shown) std::fputs("\r\033[K", stderr);
    m->progress_shown = false;
}

void say(Messages* m, const Job& job, const Result& r, const Rules& rules) {
    if (!r.warning.empty() || !r.ok || (rules.print_reports && !r.report.empty())) clear_progress(m);
    if (!r.warning.empty()) cli::error("warning: %s: %s", job.font.c_str(), r.warning.c_str());
    if (!r.ok) {
        if (r.output_failed) cli::error("%s", r.error.c_str());
        else cli::error("%s: %s", job.font.c_str(), r.error.c_str());
    } else if (rules.print_reports && !r.report.empty()) {
        cli::out("%s\n", r.report.c_str());
        cli::flush_out();
    }
}

}  // namespace

size_t run(const std::vector<Job>& jobs, const Rules& rules, const std::function<void(const Job&, Result*)>& work,
           std::vector<Result>* results) {
    results->assign(jobs.size(), Result{});
    // Jobs of the same output name form one group, tried in order on one worker.
    std::vector<std::vector<size_t>> groups;
    {
        std::map<std::string, size_t> group_of;
        for (size_t i = 0; i < jobs.size(); ++i) {
            auto [it, fresh] = group_of.emplace(jobs[i].output, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }

    const bool show_progress = rules.many && cli::stderr_is_terminal();
    Messages messages;
    messages.finished.assign(jobs.size(), false);
    std::atomic<size_t> next_group{0}, failed{0};
    const std::function<void()> worker = [&]() {
        for (size_t k; (k = next_group.fetch_add(1)) < groups.size();) {
            std::string taken_by;
            for (size_t i : groups[k]) {
                Result& r = (*results)[i];
                if (!taken_by.empty()) r.error = rules.name_taken(jobs[i], taken_by);
                else work(jobs[i], &r);
                if (r.ok || !rules.name_left_after_failure) taken_by = jobs[i].font;
                if (!r.ok) failed.fetch_add(1);
                std::lock_guard<std::mutex> hold(messages.lock);
                messages.finished[i] = true;
                ++messages.done;
                for (; messages.next < jobs.size() && messages.finished[messages.next]; ++messages.next)
                    say(&messages, jobs[messages.next], (*results)[messages.next], rules);
                if (show_progress) {
                    const std::string line = "[" + std::to_string(messages.done) + "/" + std::to_string(jobs.size()) +
                                             "] " + cli::fs_name(cli::fs_path(jobs[i].font).filename());
                    std::fprintf(stderr, "\r\033[K%s", line.c_str());
                    std::fflush(stderr);
                    messages.progress_shown = true;
                }
            }
        }
    };
    const size_t cores = groups.size() == 1 ? 1 : std::max(1u, std::thread::hardware_concurrency());
    run_on_threads(std::min(cores, groups.size()), worker);
    clear_progress(&messages);
    const size_t bad = failed.load();
    if (rules.many && bad)
        cli::error("%s of %s fonts failed", std::to_string(bad).c_str(), std::to_string(jobs.size()).c_str());
    return bad;
}

}  // namespace batch
