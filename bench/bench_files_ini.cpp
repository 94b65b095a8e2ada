#include "files/eprom_data_file.h"
#include "files/ini_document.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

palisade::EpromTexts image() {
    palisade::EpromTexts cells;
    for (std::size_t a = 0; a < cells.size(); ++a) {
        cells[a] = "A5";
    }
    return cells;
}

std::vector<std::string> keys() {
    std::vector<std::string> all;
    for (int a = 0; a < palisade::kEpromSize; ++a) {
        all.push_back(palisade::epromKey(a));
    }
    return all;
}

// Opening a file the tool wrote: parse plus the 192 look-ups.
void BM_OpenWrittenFile(benchmark::State& state) {
    const auto text = palisade::epromDataFileText(image());
    const auto wanted = keys();
    for (auto _ : state) {
        const auto doc = palisade::IniDocument::parse(text);
        benchmark::DoNotOptimize(doc.values(palisade::kEpromDataSection, wanted));
    }
}
BENCHMARK(BM_OpenWrittenFile);

// The largest file that is read at all: 1 MiB of foreign entries ahead of the image.
void BM_OpenLargestFile(benchmark::State& state) {
    std::string text = "[EPROM Data]\r\n";
    while (text.size() < palisade::kMaxDataFileSize - 2000) {
        text += "Foreign" + std::to_string(text.size()) + "=1\r\n";
    }
    text += palisade::epromDataFileText(image()).substr(40);
    const auto wanted = keys();
    for (auto _ : state) {
        const auto doc = palisade::IniDocument::parse(text);
        benchmark::DoNotOptimize(doc.values(palisade::kEpromDataSection, wanted));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenLargestFile)->Unit(benchmark::kMillisecond);

// Saving over a file the tool wrote: every entry is present and replaced on its own line.
void BM_SaveOverWrittenFile(benchmark::State& state) {
    const auto text = palisade::epromDataFileText(image());
    palisade::IniDocument::Entries entries;
    for (int a = 0; a < palisade::kEpromSize; ++a) {
        entries.emplace_back(palisade::epromKey(a), "5A");
    }
    for (auto _ : state) {
        auto doc = palisade::IniDocument::parse(text);
        doc.setEntry(palisade::kDeviceSection, palisade::kDeviceNameKey, palisade::kDeviceName);
        doc.setEntries(palisade::kEpromDataSection, entries);
        benchmark::DoNotOptimize(doc.text());
    }
}
BENCHMARK(BM_SaveOverWrittenFile);

} // namespace

BENCHMARK_MAIN();
