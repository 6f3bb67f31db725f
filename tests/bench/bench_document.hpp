// The interface document of the asset benchmarks: exactly the size and line count the product's
// single-file interface document will have (7,930,715 bytes in 47,582 LF-terminated lines). Most of
// it is inline script (each element listed in the policy by its hash, like the product's), with
// hidden tables of atom data between the scripts, the bridge loaded from its file, and a last
// inline script that records what the page should hold once it has run, so a benchmark can tell
// the whole document was parsed and its scripts were allowed to run. The content is
// deterministic.
#pragma once

#include <optional>
#include <string>

// The document, or nothing (with the reason on standard error) when it came out at another size.
std::optional<std::string> make_bench_document();
