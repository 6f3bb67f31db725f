// qola-asset-tool: turns the interface's files into a generated C++ source holding them
// Brotli-compressed, together with the SHA-256 hash sources of their scripts for the page's
// content-security policy, and raw blobs (the icon images). Runs when the program is built, so the
// program itself never hashes anything.
//
//   qola-asset-tool --document KEY=FILE --script KEY=FILE [--blob KEY=FILE ...]
//                   --out OUT.cpp [--namespace NAME]
//
// Every option but --out and --namespace may be repeated. KEY is the asset's path with a leading
// "/" for documents and scripts, any name for blobs. The generated source defines
// `const qola::core::EmbeddedAssetTables& NAME::embedded_assets()` (NAME defaults to
// qola::generated).

#include <brotli/encode.h>
#include <glib.h>

#include <core/script_elements.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Compression settings: the densest Brotli offers; the cost is paid once per build.
constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 24;

struct Input {
  std::string key;
  std::filesystem::path file;
};

struct Options {
  std::vector<Input> documents;
  std::vector<Input> scripts;
  std::vector<Input> blobs;
  std::filesystem::path out;
  std::string name_space = "qola::generated";
};

struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) {
  throw Failure{message};
}

const char* const kUsage =
    "usage: qola-asset-tool --document KEY=FILE --script KEY=FILE [--blob KEY=FILE ...] "
    "--out OUT.cpp [--namespace NAME]";

Input parse_input(std::string_view option, std::string_view value, bool asset) {
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == value.size()) {
    fail(std::string(option) + " expects KEY=FILE, but got \"" + std::string(value) + "\".");
  }
  Input input{std::string(value.substr(0, equals)), std::string(value.substr(equals + 1))};
  if (asset && input.key.front() != '/') {
    fail("The asset key \"" + input.key + "\" must begin with \"/\".");
  }
  return input;
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return !(text.front() >= '0' && text.front() <= '9');
}

bool is_namespace_name(std::string_view text) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t sep = text.find("::", pos);
    if (!is_identifier(text.substr(pos, sep == std::string_view::npos ? text.npos : sep - pos))) {
      return false;
    }
    if (sep == std::string_view::npos) return true;
    pos = sep + 2;
  }
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) fail("The option " + std::string(option) + " needs a value. " + kUsage);
    const std::string_view value = argv[++i];
    if (option == "--document") {
      options.documents.push_back(parse_input(option, value, true));
    } else if (option == "--script") {
      options.scripts.push_back(parse_input(option, value, true));
    } else if (option == "--blob") {
      options.blobs.push_back(parse_input(option, value, false));
    } else if (option == "--out") {
      options.out = std::string(value);
    } else if (option == "--namespace") {
      options.name_space = std::string(value);
    } else {
      fail("Unknown option " + std::string(option) + ". " + kUsage);
    }
  }
  if (options.out.empty()) fail(std::string("No output file was given. ") + kUsage);
  if (options.documents.empty() && options.scripts.empty() && options.blobs.empty()) {
    fail(std::string("Nothing to embed was given. ") + kUsage);
  }
  if (!is_namespace_name(options.name_space)) {
    fail("\"" + options.name_space + "\" is not a C++ namespace name.");
  }
  return options;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Could not open " + path.string() + " for reading.");
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) fail("Could not read " + path.string() + ".");
  return bytes;
}

std::string compress(const std::string& plain, const std::string& what) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) fail(what + " is too large to compress.");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_DEFAULT_MODE, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("Brotli could not compress " + what + ".");
  }
  out.resize(size);
  return out;
}

// "'sha256-" + padded standard Base64 of the digest + "'": a source for a policy's script-src.
std::string hash_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, digest_size);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

// Printable ASCII stays as it is; every other byte becomes a three-digit octal escape, which
// (unlike a hex escape) cannot swallow a following digit. "?" is escaped so no "??" sequence can
// read as a trigraph.
void append_escaped(std::string& literal, unsigned char byte) {
  if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
    literal.push_back(static_cast<char>(byte));
  } else {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    literal += escape;
  }
}

// A short string literal on one line (keys).
std::string cpp_literal(std::string_view text) {
  std::string literal = "\"";
  for (char c : text) append_escaped(literal, static_cast<unsigned char>(c));
  return literal + "\"";
}

// A string literal of any bytes, split into adjacent literals of one line each. For compressed
// data the source is about 2.7 times the data; g++ reads such literals far faster than a
// brace-enclosed list of numbers.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kLineWidth = 120;
  if (bytes.empty()) {
    out << " \"\"";
    return;
  }
  std::string line = "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    append_escaped(line, static_cast<unsigned char>(bytes[i]));
    if (line.size() >= kLineWidth || i + 1 == bytes.size()) {
      line.push_back('"');
      out << "\n    " << line;
      line = "\"";
    }
  }
}

struct Asset {
  std::string key;
  std::string compressed;
  std::size_t plain_size;
};

struct Document {
  std::string key;
  std::vector<std::string> hashes;
};

void write_source(std::ostream& out, const Options& options, const std::vector<Asset>& assets,
                  const std::vector<std::string>& global_hashes,
                  const std::vector<Document>& documents,
                  const std::vector<std::pair<std::string, std::string>>& blobs) {
  out << "// Generated by qola-asset-tool when the program is built; do not edit.\n"
         "#include <core/asset_store.hpp>\n\n"
         "#include <span>\n#include <string_view>\n\n"
         "namespace "
      << options.name_space
      << " {\n\nnamespace {\n\n"
         "using qola::core::DocumentHashes;\nusing qola::core::EmbeddedAsset;\n"
         "using qola::core::EmbeddedAssetTables;\nusing qola::core::EmbeddedBlob;\n"
         "using qola::core::HashKind;\nusing qola::core::HashSource;\n\n";

  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << ": " << assets[i].compressed.size() << " of "
        << assets[i].plain_size << " bytes\n"
        << "constexpr char kAsset" << i << "[] =";
    write_literal(out, assets[i].compressed);
    out << ";\n\n";
  }
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    out << "constexpr unsigned char kBlob" << i << "[] =";
    write_literal(out, blobs[i].second);
    out << ";\n\n";
  }

  auto write_hashes = [&out](std::string_view name, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return;
    out << "constexpr HashSource " << name << "[] = {\n";
    for (const std::string& hash : hashes) out << "    {HashKind::script, \"" << hash << "\"},\n";
    out << "};\n\n";
  };
  write_hashes("kGlobalHashes", global_hashes);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    write_hashes("kDocumentHashes" + std::to_string(i), documents[i].hashes);
  }

  if (!assets.empty()) {
    out << "constexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      out << "    {" << cpp_literal(assets[i].key) << ", std::string_view(kAsset" << i
          << ", sizeof kAsset" << i << " - 1), " << assets[i].plain_size << "},\n";
    }
    out << "};\n\n";
  }
  if (!documents.empty()) {
    out << "constexpr DocumentHashes kDocuments[] = {\n";
    for (std::size_t i = 0; i < documents.size(); ++i) {
      out << "    {" << cpp_literal(documents[i].key) << ", ";
      if (documents[i].hashes.empty()) {
        out << "std::span<const HashSource>()";
      } else {
        out << "kDocumentHashes" << i;
      }
      out << "},\n";
    }
    out << "};\n\n";
  }
  if (!blobs.empty()) {
    out << "constexpr EmbeddedBlob kBlobs[] = {\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      out << "    {" << cpp_literal(blobs[i].first) << ", std::span<const unsigned char>(kBlob" << i
          << ", sizeof kBlob" << i << " - 1)},\n";
    }
    out << "};\n\n";
  }

  out << "}  // namespace\n\n"
         "const EmbeddedAssetTables& embedded_assets() {\n"
         "  static constexpr EmbeddedAssetTables kTables{\n"
      << "      " << (assets.empty() ? "{}" : "kAssets") << ",\n"
      << "      " << (global_hashes.empty() ? "{}" : "kGlobalHashes") << ",\n"
      << "      " << (documents.empty() ? "{}" : "kDocuments") << ",\n"
      << "      " << (blobs.empty() ? "{}" : "kBlobs") << ",\n"
      << "  };\n  return kTables;\n}\n\n}  // namespace " << options.name_space << "\n";
}

void run(const Options& options) {
  std::vector<Asset> assets;
  std::vector<std::string> global_hashes;
  std::vector<Document> documents;
  std::vector<std::pair<std::string, std::string>> blobs;

  auto add_asset = [&assets](const Input& input, const std::string& plain) {
    for (const Asset& asset : assets) {
      if (asset.key == input.key) fail("The asset key \"" + input.key + "\" is given twice.");
    }
    assets.push_back({input.key, compress(plain, input.file.string()), plain.size()});
  };

  for (const Input& input : options.documents) {
    const std::string html = read_file(input.file);
    Document document{input.key, {}};
    const auto texts = qola::core::find_script_texts(html);
    if (!texts) fail(input.file.string() + ": " + texts.error());
    for (std::string_view text : texts.value()) {
      // An element that only loads a file has no text to hash.
      if (text.empty()) continue;
      document.hashes.push_back(hash_source(qola::core::script_text_as_parsed(text)));
    }
    add_asset(input, html);
    documents.push_back(std::move(document));
  }
  for (const Input& input : options.scripts) {
    const std::string script = read_file(input.file);
    // The file's exact bytes, as the engine hashes a script it loads.
    global_hashes.push_back(hash_source(script));
    add_asset(input, script);
  }
  for (const Input& input : options.blobs) {
    for (const auto& blob : blobs) {
      if (blob.first == input.key) fail("The blob key \"" + input.key + "\" is given twice.");
    }
    blobs.emplace_back(input.key, read_file(input.file));
  }

  // Written beside the target and renamed, so an interrupted run never leaves a truncated source
  // that the build would take as up to date.
  std::filesystem::path temporary = options.out;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail("Could not open " + temporary.string() + " for writing.");
    write_source(out, options, assets, global_hashes, documents, blobs);
    out.flush();
    if (!out) fail("Could not write " + temporary.string() + ".");
  }
  std::error_code error;
  std::filesystem::rename(temporary, options.out, error);
  if (error) fail("Could not replace " + options.out.string() + ": " + error.message() + ".");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse_options(argc, argv));
  } catch (const Failure& failure) {
    std::cerr << "qola-asset-tool: " << failure.message << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "qola-asset-tool: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
