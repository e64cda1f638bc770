// A product against its baseline in rounds that alternate (B A B A ...), so
// that load which comes and goes on a shared machine falls on both alike.
// The first pair warms up and is not counted; every later pair gives a ratio
// of its own two rounds, and the figure is the median of those ratios:
//   name=<median>   name_min=<lowest>   name_max=<highest>
// Each round is a benchmark of one iteration, so the table shows its time.
#pragma once

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CInterleavedRounds {
public:
    // Which time goes over which: a rate ratio puts the baseline on top.
    enum EQuotient { kBaselineOverProduct, kProductOverBaseline };
    // One round of one side: its seconds, or a negative number when it failed.
    using Round = std::function<double()>;

    CInterleavedRounds(std::string name, EQuotient quotient, uint32_t pairs)
        : m_name(std::move(name)), m_quotient(quotient), m_baseline(pairs + 1, 0), m_product(pairs + 1, 0)
    {
    }
    CInterleavedRounds(const CInterleavedRounds&) = delete;
    CInterleavedRounds& operator=(const CInterleavedRounds&) = delete;

    // Registers the rounds; they run in RunSpecifiedBenchmarks, which must
    // come while this object lives.
    void Register(const std::string& baselineLabel, Round baseline, const std::string& productLabel, Round product)
    {
        for (size_t round = 0; round < m_baseline.size(); ++round) {
            const std::string suffix = "/round:" + std::to_string(round);
            Add(baselineLabel + suffix, baseline, &m_baseline[round]);
            Add(productLabel + suffix, product, &m_product[round]);
        }
    }

    // The per-pair ratios of the counted pairs that completed, lowest first.
    std::vector<double> Ratios() const
    {
        std::vector<double> ratios;
        for (size_t round = 1; round < m_baseline.size(); ++round)
            if (m_baseline[round] > 0 && m_product[round] > 0)
                ratios.push_back(m_quotient == kBaselineOverProduct ? m_baseline[round] / m_product[round]
                                                                    : m_product[round] / m_baseline[round]);
        std::sort(ratios.begin(), ratios.end());
        return ratios;
    }

    // Median seconds of one side over the counted rounds; 0 when none ran.
    double MedianBaselineSeconds() const { return MedianOfCounted(m_baseline); }
    double MedianProductSeconds() const { return MedianOfCounted(m_product); }

    // Prints the figure; false (and a line saying so) when no pair completed.
    bool Print() const
    {
        const std::vector<double> ratios = Ratios();
        if (ratios.empty()) {
            std::printf("%s: a round did not complete\n", m_name.c_str());
            return false;
        }
        std::printf("%s=%.2f\n%s_min=%.2f\n%s_max=%.2f\n", m_name.c_str(), Median(ratios), m_name.c_str(),
                    ratios.front(), m_name.c_str(), ratios.back());
        return true;
    }

    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    }

private:
    static void Add(const std::string& label, const Round& round, double* seconds)
    {
        benchmark::RegisterBenchmark(label.c_str(),
                                     [round, seconds, label](benchmark::State& state) {
                                         for (auto _ : state) {
                                             const double s = round();
                                             if (s < 0) {
                                                 state.SkipWithError((label + " failed").c_str());
                                                 return;
                                             }
                                             *seconds = s;
                                             state.SetIterationTime(s);
                                         }
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }

    static double MedianOfCounted(const std::vector<double>& seconds)
    {
        std::vector<double> done;
        for (size_t round = 1; round < seconds.size(); ++round)
            if (seconds[round] > 0)
                done.push_back(seconds[round]);
        return Median(done);
    }

    std::string m_name;
    EQuotient m_quotient;
    std::vector<double> m_baseline;   // seconds per round, 0 until it ran
    std::vector<double> m_product;
};

// Counted pairs: NV_BENCH_PAIRS (default 7), or the variable given.
inline uint32_t PairsFromEnvironment(const char* name = "NV_BENCH_PAIRS")
{
    return NumberFromEnvironment(name, 7, 100);
}
