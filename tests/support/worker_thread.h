// A thread that runs the jobs handed to it, one at a time, and otherwise
// waits: for tests that need a thread to hold its state while the test looks
// at it from outside, and to end exactly when the test says so.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
   public:
    WorkerThread() : thread_([this] { Loop(); }) {}
    ~WorkerThread() { Finish(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs job on the worker and returns when it is done.
    void Run(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = std::move(job);
        hasJob_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hasJob_; });
    }

    // Ends the thread; returns once it has ended (thread-end work included).
    void Finish() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

   private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return hasJob_ || stop_; });
            if (hasJob_) {
                std::function<void()> job = std::move(job_);
                lock.unlock();
                job();
                lock.lock();
                hasJob_ = false;
                changed_.notify_all();
            } else {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool hasJob_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is constructed
};
