// The native half of saving a 256 MiB export: strict decoding of its Base64 text and the flushed,
// replacing write, each in MB/s, beside `cp` of the same bytes on the same disk.
//
// Writes on these machines slow down several-fold after a couple of idle seconds, so every round
// runs `cp` and our write back to back, and only figures of one run should be compared.
//
// Usage: qola_shell_save_bench [folder] [rounds]   (folder defaults to /tmp, rounds to 3)
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/arguments.hpp"
#include "core/base64.hpp"
#include "core/command_checks.hpp"
#include "core/export_name.hpp"
#include "host/file_writer.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb_per_s(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / 1e6 / seconds;
}

// Runs a program (no shell) and waits for it; false when it could not run or failed.
bool run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qola;
  const std::string base = argc > 1 ? argv[1] : "/tmp";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string pattern = base + "/qola-save-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;

  const std::size_t size = core::kMaxExportBytes;
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 random(20240601);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8, bytes.data() + i);
  }
  const std::string text = core::encode_base64(bytes);
  std::printf("export: %zu bytes (256 MiB), Base64 text %zu characters; folder %s\n", size,
              text.size(), folder.c_str());

  // The source of `cp`, on the same disk and flushed before anything is timed.
  const std::string source = folder + "/source.bin";
  if (auto written = host::write_file_replacing(source, bytes); !written) {
    std::fprintf(stderr, "could not write %s: %s\n", source.c_str(), written.error().c_str());
    return 1;
  }
  bytes.clear();
  bytes.shrink_to_fit();

  std::vector<double> decode_s, cp_s, cp_sync_s, write_s;
  std::printf("%-6s %22s %22s %22s %22s\n", "round", "decode (text MB/s)", "cp (MB/s)",
              "cp + sync file (MB/s)", "our write (MB/s)");
  for (int round = 1; round <= rounds; ++round) {
    auto start = Clock::now();
    auto decoded = core::decode_export("main", core::OwnedText(text.data(), text.size(), {}));
    const double decode = seconds_since(start);
    if (!decoded || decoded.value().size() != size) {
      std::fprintf(stderr, "decoding failed\n");
      return 1;
    }

    const std::string copy = folder + "/copy.bin";
    const std::string saved = folder + "/saved.bin";
    std::filesystem::remove(copy);
    std::filesystem::remove(saved);

    // Back to back: cp (then its file flushed, as our write flushes), then our write.
    start = Clock::now();
    if (!run({"/bin/cp", source, copy})) {
      std::fprintf(stderr, "cp failed\n");
      return 1;
    }
    const double cp = seconds_since(start);
    if (!run({"/bin/sync", copy})) {
      std::fprintf(stderr, "sync failed\n");
      return 1;
    }
    const double cp_sync = seconds_since(start);

    start = Clock::now();
    if (auto written = host::write_file_replacing(saved, decoded.value()); !written) {
      std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
      return 1;
    }
    const double write = seconds_since(start);

    decode_s.push_back(decode);
    cp_s.push_back(cp);
    cp_sync_s.push_back(cp_sync);
    write_s.push_back(write);
    std::printf(
        "%-6d %9.3f s %8.0f MB/s %9.3f s %8.0f MB/s %9.3f s %8.0f MB/s %9.3f s %8.0f MB/s\n", round,
        decode, mb_per_s(text.size(), decode), cp, mb_per_s(size, cp), cp_sync,
        mb_per_s(size, cp_sync), write, mb_per_s(size, write));
  }
  std::printf(
      "median %9.3f s %8.0f MB/s %9.3f s %8.0f MB/s %9.3f s %8.0f MB/s %9.3f s %8.0f MB/s\n",
      median(decode_s), mb_per_s(text.size(), median(decode_s)), median(cp_s),
      mb_per_s(size, median(cp_s)), median(cp_sync_s), mb_per_s(size, median(cp_sync_s)),
      median(write_s), mb_per_s(size, median(write_s)));
  std::printf(
      "(MB = 10^6 bytes; decode counts the text's characters; the decoded content is %zu "
      "bytes. cp leaves its data in the page cache; our write and \"cp + sync file\" "
      "include flushing it to disk.)\n",
      size);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
