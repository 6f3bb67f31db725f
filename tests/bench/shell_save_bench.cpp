// The native half of saving a 256 MiB export: strict decoding of its Base64 text and the flushed
// write, beside `cp` of the same bytes on the same disk and GIO's g_file_replace, in s and MB/s.
//
// Stages of one round, back to back: decode; cp to a new file, then `sync` of that file; our
// writer making a new file, replacing it, and writing a hard-linked file in place; GIO making a
// new file and replacing it. Every write stage is flushed to disk before its clock stops. Writes on
// these machines slow down several-fold after a couple of idle seconds, so only figures of one
// run should be compared. Last, once: how long TemporaryFiles::remove_all takes while a 256 MiB
// write is in flight, which bounds the exit path's clean-up.
//
// A stage that fails is reported as failed (never as a figure) and the run exits with 1.
//
// Usage: qola_shell_save_bench [folder] [rounds]   (folder defaults to /tmp, rounds to 3)
#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/arguments.hpp"
#include "core/base64.hpp"
#include "core/command_checks.hpp"
#include "core/export_name.hpp"
#include "host/file_writer.hpp"
#include "host/owned.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::span<const std::uint8_t>;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb_per_s(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / 1e6 / seconds;
}

// Runs a program (no shell) and waits for it; an error text when it could not run or failed.
std::optional<std::string> run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return words[0] + " could not be started";
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return words[0] + " failed";
  }
  return std::nullopt;
}

std::optional<std::string> flush_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "could not open " + path + " to flush it";
  const bool flushed = fsync(fd) == 0;
  close(fd);
  if (!flushed) return "could not flush " + path;
  return std::nullopt;
}

std::optional<std::string> our_write(const std::string& path, Bytes bytes) {
  if (auto written = qola::host::write_file_replacing(path, bytes); !written) {
    return written.error();
  }
  return std::nullopt;
}

// GIO's "safe save": g_file_replace, the bytes, close. GIO flushes on close only when it replaced
// a file with content; the file is flushed here as well, which costs next to nothing when done.
std::optional<std::string> gio_write(const std::string& path, Bytes bytes) {
  using namespace qola::host;
  auto file = adopt(g_file_new_for_path(path.c_str()));
  GError* raw_error = nullptr;
  auto stream =
      adopt(g_file_replace(file.get(), nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!stream) return std::string("g_file_replace: ") + error->message;
  gsize written = 0;
  if (!g_output_stream_write_all(G_OUTPUT_STREAM(stream.get()), bytes.data(), bytes.size(),
                                 &written, nullptr, &raw_error)) {
    error.reset(raw_error);
    return std::string("g_output_stream_write_all: ") + error->message;
  }
  if (!g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, &raw_error)) {
    error.reset(raw_error);
    return std::string("g_output_stream_close: ") + error->message;
  }
  return flush_file(path);
}

// One timed stage: the seconds of each round, nothing for a round where it failed.
struct Stage {
  std::string name;
  std::size_t bytes;                                    // what MB/s counts
  std::function<std::optional<std::string>()> prepare;  // untimed; an error text on failure
  std::function<std::optional<std::string>()> run;      // timed; an error text on failure
  std::vector<std::optional<double>> seconds = {};
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Removes a file if it is there; an error text when it is there and cannot be removed.
std::optional<std::string> remove_file(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return "could not remove " + path + ": " + error.message();
  return std::nullopt;
}

// Starts a write of `bytes` with a registry, calls remove_all as soon as the temporary file is
// recorded, and gives the seconds remove_all took; an error text when the write was not caught in
// flight or did not end as cancelled, or a temporary file was left.
std::optional<std::string> time_remove_all(const std::string& folder, Bytes bytes,
                                           double& seconds) {
  qola::host::TemporaryFiles temporaries;
  std::optional<qola::core::Status> result;
  std::atomic<bool> finished{false};
  std::thread writer([&] {
    result = qola::host::write_file_replacing(folder + "/cancelled.bin", bytes, &temporaries);
    finished = true;
  });
  while (temporaries.paths().empty() && !finished) std::this_thread::yield();
  const auto start = Clock::now();
  temporaries.remove_all();
  seconds = seconds_since(start);
  writer.join();
  if (!result || *result) return "the write was not caught in flight";
  if (result->error() != "Operation canceled (os error 125)") {
    return "the write failed otherwise: " + result->error();
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".qola-") != std::string::npos) {
      return "a temporary file was left: " + entry.path().string();
    }
  }
  return std::nullopt;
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
  const auto at = [&folder](const char* name) { return folder + "/" + name; };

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
  const std::string source = at("source.bin");
  if (auto failed = our_write(source, bytes)) {
    std::fprintf(stderr, "could not write %s: %s\n", source.c_str(), failed->c_str());
    return 1;
  }
  bytes.clear();
  bytes.shrink_to_fit();

  std::vector<std::uint8_t> decoded;
  const auto nothing = []() -> std::optional<std::string> { return std::nullopt; };
  std::vector<Stage> stages = {
      {"decode (counts the text)", text.size(), nothing,
       [&]() -> std::optional<std::string> {
         auto result = core::decode_export("main", core::OwnedText(text.data(), text.size(), {}));
         if (!result || result.value().size() != size) return "decoding failed";
         decoded = std::move(result.value());
         return std::nullopt;
       }},
      {"cp, new file (not flushed)", size, [&] { return remove_file(at("copy.bin")); },
       [&] {
         return run({"/bin/cp", source, at("copy.bin")});
       }},
      {"cp + sync of the file", size, [&] { return remove_file(at("copy.bin")); },
       [&]() -> std::optional<std::string> {
         if (auto failed = run({"/bin/cp", source, at("copy.bin")})) return failed;
         return run({"/bin/sync", at("copy.bin")});
       }},
      {"ours, new file", size,
       [&]() -> std::optional<std::string> {
         if (auto failed = remove_file(at("ours.bin"))) return failed;
         return remove_file(at("ours-link.bin"));
       },
       [&] { return our_write(at("ours.bin"), decoded); }},
      {"ours, replacing it", size, nothing, [&] { return our_write(at("ours.bin"), decoded); }},
      {"ours, in place (2 links)", size,
       [&]() -> std::optional<std::string> {
         std::error_code error;
         std::filesystem::create_hard_link(at("ours.bin"), at("ours-link.bin"), error);
         if (error) return "could not link: " + error.message();
         return std::nullopt;
       },
       [&] { return our_write(at("ours.bin"), decoded); }},
      {"GIO, new file", size, [&] { return remove_file(at("gio.bin")); },
       [&] { return gio_write(at("gio.bin"), decoded); }},
      {"GIO, replacing it", size, nothing, [&] { return gio_write(at("gio.bin"), decoded); }},
  };

  bool all_passed = true;
  for (int round = 1; round <= rounds; ++round) {
    for (auto& stage : stages) {
      std::optional<double> seconds;
      auto failed = stage.prepare();
      // Every write stage writes what the first stage decoded.
      if (!failed && &stage != &stages.front() && decoded.size() != size) {
        failed = "there is no decoded content to write";
      }
      if (!failed) {
        const auto start = Clock::now();
        failed = stage.run();
        if (!failed) seconds = seconds_since(start);
      }
      if (failed) {
        std::fprintf(stderr, "round %d, stage \"%s\" FAILED: %s\n", round, stage.name.c_str(),
                     failed->c_str());
        all_passed = false;
      }
      stage.seconds.push_back(seconds);
    }
  }

  std::printf("%-28s", "stage");
  for (int round = 1; round <= rounds; ++round) std::printf("   round %-3d", round);
  std::printf("      median     MB/s\n");
  for (const auto& stage : stages) {
    std::printf("%-28s", stage.name.c_str());
    std::vector<double> passed;
    for (const auto& seconds : stage.seconds) {
      if (seconds) {
        std::printf("  %8.3f s", *seconds);
        passed.push_back(*seconds);
      } else {
        std::printf("  %10s", "FAILED");
      }
    }
    if (passed.size() == stage.seconds.size()) {
      const double middle = median(passed);
      std::printf("  %8.3f s %8.0f\n", middle, mb_per_s(stage.bytes, middle));
    } else {
      std::printf("  %10s %8s\n", "FAILED", "-");
    }
  }

  double remove_all_seconds = 0;
  if (auto failed = time_remove_all(folder, decoded, remove_all_seconds)) {
    std::fprintf(stderr, "stage \"remove_all in flight\" FAILED: %s\n", failed->c_str());
    std::printf("remove_all during a 256 MiB write in flight: FAILED\n");
    all_passed = false;
  } else {
    std::printf(
        "remove_all during a 256 MiB write in flight: %.1f ms (the write then failed as "
        "cancelled; no temporary file left)\n",
        remove_all_seconds * 1e3);
  }
  std::printf(
      "(MB = 10^6 bytes; decode counts the text's characters, the decoded content is %zu bytes. "
      "cp leaves its data in the page cache; every other write stage includes flushing it to "
      "disk.)\n",
      size);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!all_passed) {
    std::fprintf(stderr, "FAILED: at least one stage failed; see above\n");
    return 1;
  }
  return 0;
}
