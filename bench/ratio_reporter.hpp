// SPDX-License-Identifier: MIT
// Console output as usual, then a table of ours against the peer: every benchmark named
// "<case>/<ours>/<arg>" is paired with "<case>/<peer>/<arg>" by one of its counters.
#pragma once

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace vy::bench
{

// Collects one rate per benchmark while the runs are reported, then pairs them by name once
// everything has finished. ReportRuns fills rates_, and Finalize reads it, so a pair prints only
// if both of its sides ran and carried the chosen counter. These are rates, so a ratio above 1
// means ours is the faster one.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // counter: "bytes_per_second" or "items_per_second"; scale divides the printed figures.
    RatioReporter(const char *counter, const char *peer, std::initializer_list<const char *> ours,
                  const char *unit, double scale)
        : counter_(counter), peer_(std::string("/") + peer + "/"), unit_(unit), scale_(scale)
    {
        // With a slash on both sides only a whole middle part of a name matches; a benchmark
        // registered without an argument has no closing slash and is not paired.
        for (const char *o : ours)
            ours_.push_back(std::string("/") + o + "/");
    }

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &r : reports) {
            // Aggregates such as mean or median are left out; with repetitions the last one's rate
            // stays, as each overwrites the entry of the same name.
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            auto it = r.counters.find(counter_);
            if (it != r.counters.end())
                rates_[r.benchmark_name()] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-24s %16s %16s %8s\n", "case", ("ours " + unit_).c_str(),
               ("peer " + unit_).c_str(), "ratio");
        for (const auto &[name, rate] : rates_) {
            for (const std::string &mine : ours_) {
                const size_t pos = name.find(mine);
                if (pos == std::string::npos)
                    continue;
                std::string peer = name;
                // With ours "ring" and peer "memcpy", "copy/ring/64" becomes "copy/memcpy/64", the
                // key looked up next.
                peer.replace(pos, mine.size(), peer_);
                auto it = rates_.find(peer);
                if (it != rates_.end())
                    printf("%-24s %16.2f %16.2f %7.2fx\n", name.c_str(), rate / scale_,
                           it->second / scale_, rate / it->second);
            }
        }
    }

  private:
    std::string counter_;
    std::string peer_;
    std::vector<std::string> ours_;
    std::string unit_;
    double scale_;
    std::map<std::string, double> rates_;
};

} // namespace vy::bench
