// The JSON reader against Boost.JSON's own parse into boost::json::value, on a 10 KB and a 1 MB document
// of typical request shape. Prints the Google Benchmark table and one summary line per size:
// "json-reader SIZE: vemora X MB/s, boost::json::parse Y MB/s, ratio R".
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "platform/value/json.hpp"

namespace {

// Appends objects until the text reaches `target`, then closes the array, so the result overshoots
// by at most one object plus "]". The `_id` suffix 10 + i % 90 is always two digits, so every
// `_id` has the same length.
std::string document(std::size_t target) {
  std::string out = "[";
  for (int i = 0; out.size() < target; ++i) {
    if (i) out += ",";
    out += R"({"_id":"507f1f77bcf86cd7994390)" + std::to_string(10 + i % 90) +
           R"(","kullaniciAdi":"kullanici)" + std::to_string(i) +
           R"(","isim":"Ayşe","yas":)" + std::to_string(20 + i % 50) +
           R"(,"puan":)" + std::to_string(i * 0.25) +
           R"(,"aktif":true,"etiketler":["a","b","c"],"adres":{"sehir":"İstanbul","kod":34000,"not":null}})";
  }
  return out + "]";
}

// Builds each size once in a function-local map. Both benchmarks therefore parse identical text,
// and the reference stays valid because std::map nodes do not move on later emplace.
const std::string& doc(std::size_t size) {
  static std::map<std::size_t, std::string> docs;
  auto it = docs.find(size);
  if (it == docs.end()) it = docs.emplace(size, document(size)).first;
  return it->second;
}

void Vemora(benchmark::State& state) {
  const std::string& text = doc(static_cast<std::size_t>(state.range(0)));
  // DoNotOptimize keeps the parsed value alive, so each iteration pays for building and destroying
  // it.
  for (auto _ : state) benchmark::DoNotOptimize(value::read_json(text));
  // This produces the "bytes_per_second" counter that Summary reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BoostParse(benchmark::State& state) {
  const std::string& text = doc(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Vemora)->Arg(10 * 1024)->Arg(1024 * 1024);
BENCHMARK(BoostParse)->Arg(10 * 1024)->Arg(1024 * 1024);

// Prints the usual console table and records each run's throughput by run name, such as
// "Vemora/10240", so a comparison line can be printed at the end.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // counters.at throws if a run has no bytes_per_second; both benchmarks set it.
    for (const auto& run : runs) rates_[run.run_name.str()] = run.counters.at("bytes_per_second");
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // These strings must match the Arg values as they appear in run names: 10 * 1024 = 10240 and
    // 1024 * 1024 = 1048576.
    for (const char* size : {"10240", "1048576"}) {
      // operator[] yields 0 for a run that did not execute, so a filtered-out benchmark prints 0
      // MB/s and a non-finite ratio.
      double ours = rates_["Vemora/" + std::string(size)];
      double theirs = rates_["BoostParse/" + std::string(size)];
      // MB here means 1e6 bytes.
      std::printf("json-reader %s bytes: vemora %.0f MB/s, boost::json::parse %.0f MB/s, ratio %.2f\n", size,
                  ours / 1e6, theirs / 1e6, ours / theirs);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
