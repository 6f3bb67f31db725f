// Writes the asset benchmarks' interface document (bench_document.hpp) for the build's asset tool.
//
// Usage: qola_bench_document OUT.html
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_document.hpp"

// Writes the benchmark document to a temporary file beside the target and renames it into place
// only after a flush succeeds, returning 2 on bad usage and 1 on any failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qola_bench_document OUT.html\n");
    return 2;
  }
  const auto document = make_bench_document();
  if (!document) return 1;
  const std::string temporary = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *document;
    if (!out.flush()) {
      std::fprintf(stderr, "qola_bench_document: could not write %s\n", temporary.c_str());
      return 1;
    }
  }
  // A failed write returns before this, so the target path never receives a partial document.
  if (std::rename(temporary.c_str(), argv[1]) != 0) {
    std::perror("qola_bench_document: rename");
    return 1;
  }
  return 0;
}
