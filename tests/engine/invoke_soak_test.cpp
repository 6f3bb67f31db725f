// A long session: a hundred thousand calls one after the other, and as many again in concurrent
// batches, each answered exactly once, with the process alive and its memory flat. A long test,
// not a timed one; it runs under its own label.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine.hpp"
#include "process_memory.hpp"

namespace qola::testing {
namespace {

using InvokeSoak = EngineTest;

constexpr int kCalls = 100'000;
constexpr int kBatch = 1'000;

// The resident memory of this (the UI) process, in MiB.
double resident_mib() {
  const auto kib = resident_kib(getpid());
  return kib ? static_cast<double>(*kib) / 1024.0 : -1;
}

// Runs `batch_js` (an async function body that makes `kBatch` calls, `concurrent` or one after
// the other, and answers how many settled as expected) kCalls / kBatch times. Answers are counted
// in the page; the fake opener's record is cleared between batches so that it does not grow.
void soak(const std::string& batch_js) {
  double settled_memory = 0;
  for (int batch = 0; batch < kCalls / kBatch; ++batch) {
    ASSERT_EQ(engine().run(batch_js, 120), std::to_string(kBatch)) << "batch " << batch;
    engine().opener->forget();
    // After a fifth of the calls the engine's heaps have settled; from there on, memory must
    // stay flat.
    if (batch == kCalls / kBatch / 5) settled_memory = resident_mib();
  }
  const double growth = resident_mib() - settled_memory;
  std::printf("UI process resident memory grew by %.1f MiB over the last %d calls\n", growth,
              kCalls * 4 / 5);
  EXPECT_LT(growth, 64.0);
  EXPECT_EQ(engine().host->calls_in_flight().count(), 0u);
}

// Every other call is answered with a value, every other one refused: both answer paths.
constexpr char kOneCall[] = R"JS(
  const call = (i) => i % 2
      ? host.invoke("open_external", { url: "https://example.com/" + i }).then(
            (value) => value === null, () => false)
      : host.invoke("open_external", { url: "ftp://example.com/" + i }).then(
            () => false, (reason) => reason === "Only web and email links are supported");
)JS";

TEST_F(InvokeSoak, SoakOneCallAfterTheOther) {
  soak(std::string("const host = window.__QOLA_HOST__.core;") + kOneCall + R"JS(
    let good = 0;
    for (let i = 0; i < )JS" +
       std::to_string(kBatch) + R"JS(; ++i) if (await call(i)) ++good;
    return good;)JS");
}

TEST_F(InvokeSoak, SoakConcurrentBatches) {
  soak(std::string("const host = window.__QOLA_HOST__.core;") + kOneCall + R"JS(
    const calls = [];
    for (let i = 0; i < )JS" +
       std::to_string(kBatch) + R"JS(; ++i) calls.push(call(i));
    return (await Promise.all(calls)).filter(Boolean).length;)JS");
}

}  // namespace
}  // namespace qola::testing
