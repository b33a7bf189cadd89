// SPDX-License-Identifier: MIT
// Owners of what a test starts. Declared after the data its workers use, an owner stops them when
// the test leaves the scope, by a failed assertion too, so that no worker runs on into destroyed
// memory.
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace vy::test
{

// Threads of one test. stop() (and the destructor) first runs the stop action given at
// construction (for example setting the flag the workers poll), then joins every thread.
class Workers
{
  public:
    explicit Workers(std::function<void()> onStop = {}) : onStop_(std::move(onStop)) {}
    ~Workers() { stop(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    template <typename F, typename... Args> void start(F &&fn, Args &&...args)
    {
        threads_.emplace_back(std::forward<F>(fn), std::forward<Args>(args)...);
    }

    // Joins without the stop action: for workers that end by themselves.
    void join()
    {
        for (auto &t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

    void stop()
    {
        if (onStop_ && !threads_.empty())
            onStop_();
        join();
    }

  private:
    std::function<void()> onStop_;
    std::vector<std::thread> threads_;
};

} // namespace vy::test
