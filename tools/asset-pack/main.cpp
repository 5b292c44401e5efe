// asset-pack: packs a directory (the web interface's build output) into the program.
//
//   asset-pack --input <dir> --output-dir <dir> --name <base>
//              [--namespace <ns>] [--function <name>]
//
// Every regular file becomes one brotli stream in <base>.blob; <base>.S embeds the blob with
// .incbin and <base>.cpp defines `const dravnel::config::AssetTable& <ns>::<name>()`: the index
// sorted by path (byte order), the blob, and the "'sha256-<base64>'" hash of every .js and .mjs
// file. Each stream is decompressed again and compared with its file before anything is written;
// a mismatch fails the build.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output_dir;
  std::string name;
  std::string name_space = "dravnel::config";
  std::string function = "embedded_asset_table";
};

struct Asset {
  std::string path;  // "/assets/index-1a2b3c4d.js"
  fs::path file;
  std::string contents;
  std::string compressed;
  std::string error;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "asset-pack: " << message << "\n";
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) die("missing value after " + std::string(arg));
    std::string value = argv[++i];
    if (arg == "--input")
      options.input = value;
    else if (arg == "--output-dir")
      options.output_dir = value;
    else if (arg == "--name")
      options.name = value;
    else if (arg == "--namespace")
      options.name_space = value;
    else if (arg == "--function")
      options.function = value;
    else
      die("unknown option " + std::string(arg));
  }
  if (options.input.empty() || options.output_dir.empty() || options.name.empty()) {
    die("usage: asset-pack --input <dir> --output-dir <dir> --name <base> "
        "[--namespace <ns>] [--function <name>]");
  }
  auto identifier = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
    });
  };
  if (!identifier(options.name) || !identifier(options.name_space) ||
      !identifier(options.function) || options.name.find(':') != std::string::npos) {
    die("--name, --namespace and --function take C++ identifiers");
  }
  return options;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) die("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) die("cannot read " + file.string());
  return out.str();
}

void write_file(const fs::path& file, std::string_view contents) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) die("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) die("cannot write " + file.string() + ": " + ec.message());
}

std::string extension_of(std::string_view path) {
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

BrotliEncoderMode mode_for(std::string_view path) {
  std::string ext = extension_of(path);
  for (std::string_view text : {"js", "mjs", "css", "html", "json", "svg", "txt", "map"}) {
    if (ext == text) return BROTLI_MODE_TEXT;
  }
  if (ext == "woff2" || ext == "woff" || ext == "ttf" || ext == "otf") return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

// Formats that are compressed already gain nothing from the slowest settings.
int quality_for(std::string_view path) {
  std::string ext = extension_of(path);
  for (std::string_view packed : {"woff2", "woff", "png", "jpg", "jpeg", "gif", "webp", "zip"}) {
    if (ext == packed) return 5;
  }
  return BROTLI_MAX_QUALITY;
}

void compress(Asset& asset) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(asset.contents.size());
  if (bound == 0) bound = asset.contents.size() + 1024;
  asset.compressed.resize(bound);
  std::size_t size = bound;
  if (!BrotliEncoderCompress(quality_for(asset.path), BROTLI_DEFAULT_WINDOW, mode_for(asset.path),
                             asset.contents.size(),
                             reinterpret_cast<const std::uint8_t*>(asset.contents.data()), &size,
                             reinterpret_cast<std::uint8_t*>(asset.compressed.data()))) {
    asset.error = "brotli could not compress " + asset.path;
    return;
  }
  asset.compressed.resize(size);
  // The round trip that the program will make at run time, checked now.
  std::string back(asset.contents.size(), '\0');
  std::size_t written = back.size();
  if (BrotliDecoderDecompress(asset.compressed.size(),
                              reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
                              &written, reinterpret_cast<std::uint8_t*>(back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      written != back.size() || back != asset.contents) {
    asset.error = asset.path + " does not decompress to its original bytes";
  }
}

std::string script_hash(std::string_view contents) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), length) + "'";
}

// A C++ string literal; every byte outside printable ASCII as a three-digit octal escape.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::vector<Asset> collect(const fs::path& input) {
  std::error_code ec;
  if (!fs::is_directory(input, ec)) die(input.string() + " is not a directory");
  std::vector<Asset> assets;
  fs::recursive_directory_iterator it(input, fs::directory_options::none, ec), end;
  if (ec) die("cannot list " + input.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) die("cannot list " + input.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    Asset asset;
    asset.file = it->path();
    asset.path = "/" + it->path().lexically_relative(input).generic_string();
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

void compress_all(std::vector<Asset>& assets) {
  std::atomic<std::size_t> next{0};
  unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < assets.size(); i = next++) compress(assets[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& asset : assets) {
    if (!asset.error.empty()) die(asset.error);
  }
}

std::string assembly(const Options& options, const fs::path& blob_file) {
  std::string symbol = "dravnel_assets_" + options.name;
  std::string path = fs::absolute(blob_file).string();
  std::string quoted;
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::ostringstream s;
  s << "/* Generated by asset-pack. Do not edit. */\n"
    << "  .section .rodata." << symbol << ",\"a\"\n"
    << "  .balign 16\n"
    << "  .globl " << symbol << "_begin\n  .hidden " << symbol << "_begin\n"
    << "  .globl " << symbol << "_end\n  .hidden " << symbol << "_end\n"
    << symbol << "_begin:\n"
    << "  .incbin \"" << quoted << "\"\n"
    << symbol << "_end:\n"
    << "  .byte 0\n"
    << "  .section .note.GNU-stack,\"\",@progbits\n";
  return s.str();
}

std::string index_source(const Options& options, const std::vector<Asset>& assets) {
  std::string symbol = "dravnel_assets_" + options.name;
  std::ostringstream entries, hashes;
  std::size_t offset = 0, hash_count = 0;
  for (const auto& asset : assets) {
    entries << "    {" << literal(asset.path) << ", " << offset << "u, " << asset.compressed.size()
            << "u, " << asset.contents.size() << "u},\n";
    offset += asset.compressed.size();
    std::string ext = extension_of(asset.path);
    if (ext == "js" || ext == "mjs") {
      hashes << "    " << literal(script_hash(asset.contents)) << ",\n";
      ++hash_count;
    }
  }
  std::ostringstream s;
  s << "// Generated by asset-pack from " << options.input.string() << ". Do not edit.\n"
    << "#include <array>\n#include <cstddef>\n#include <string_view>\n\n"
    << "#include \"config/embedded_assets.h\"\n\n"
    << "extern \"C\" const unsigned char " << symbol << "_begin[];\n"
    << "extern \"C\" const unsigned char " << symbol << "_end[];\n\n"
    << "namespace " << options.name_space << " {\nnamespace {\n\n"
    << "constexpr std::array<dravnel::config::AssetEntry, " << assets.size() << "> kEntries = {{\n"
    << entries.str() << "}};\n\n"
    << "constexpr std::array<std::string_view, " << hash_count << "> kScriptHashes = {{\n"
    << hashes.str() << "}};\n\n"
    << "}  // namespace\n\n"
    << "const dravnel::config::AssetTable& " << options.function << "();\n\n"
    << "const dravnel::config::AssetTable& " << options.function << "() {\n"
    << "  static const dravnel::config::AssetTable table{\n"
    << "      kEntries,\n"
    << "      std::string_view(reinterpret_cast<const char*>(" << symbol << "_begin),\n"
    << "                       static_cast<std::size_t>(" << symbol << "_end - " << symbol
    << "_begin)),\n"
    << "      kScriptHashes,\n"
    << "  };\n"
    << "  return table;\n"
    << "}\n\n"
    << "}  // namespace " << options.name_space << "\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  std::vector<Asset> assets = collect(options.input);
  for (auto& asset : assets) asset.contents = read_file(asset.file);
  compress_all(assets);

  std::error_code ec;
  fs::create_directories(options.output_dir, ec);
  if (ec) die("cannot create " + options.output_dir.string() + ": " + ec.message());
  std::string blob;
  for (const auto& asset : assets) blob += asset.compressed;
  fs::path blob_file = options.output_dir / (options.name + ".blob");
  write_file(blob_file, blob);
  write_file(options.output_dir / (options.name + ".S"), assembly(options, blob_file));
  write_file(options.output_dir / (options.name + ".cpp"), index_source(options, assets));
  std::cout << "asset-pack: " << assets.size() << " files, " << blob.size()
            << " compressed bytes\n";
  return 0;
}
