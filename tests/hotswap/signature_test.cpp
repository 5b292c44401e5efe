// Minisign verification (with the interop fixture made by the minisign tool) and unpacking.
#include <gtest/gtest.h>

#include "fixture.h"
#include "hotswap/extract.h"
#include "hotswap/minisign.h"
#include "tar_writer.h"

namespace dravnel::hotswap {
namespace {

using namespace testing;
using service_sim::base64;
using service_sim::SignOptions;
using service_sim::TarEntry;

// Each failing row changes one thing, so its message shows which check caught it. The key id is
// compared before the signature itself, which is why a wrong public key is reported as a different
// key id and not as a mismatch. The trusted comment is covered by the global signature, so
// tampering with it fails there although the bundle's bytes are untouched.
TEST(HotswapSignature, VerificationTable) {
  const std::string bundle = "bundle bytes";
  const auto& key = test_key();
  // A second key pair, whose public key gives the "wrong public key" row a well-formed key that
  // did not sign the bundle.
  const auto other = service_sim::MinisignKey::generate();
  const std::string good = key.sign(bundle);
  std::string crlf;
  // Turns each line feed into CR LF, as happens when a signature file is saved with Windows line
  // ends. It must still verify.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* behaviour;
    // The "three lines" row drops the last line: the search starts before the final line feed, so
    // it finds the one that ends line three, and the cut falls just after it.
    std::string signature;
    // The two malformed keys fail for different reasons. "Ed123" is only 5 bytes, while "Xy" plus
    // 40 bytes has the right length of 42 (2 for the algorithm, 8 for the key id, 32 for the key)
    // but names another algorithm.
    std::string pubkey;
    std::string data;
    const char* error_start;  // nullptr: verifies
  } cases[] = {
      {"signature text", good, key.public_key_text(), bundle, nullptr},
      {"base64 of the text with blanks and a line break", "  " + base64(good) + "\n", key.public_key_text(), bundle, nullptr},
      {"CRLF lines", crlf, key.public_key_text(), bundle, nullptr},
      {"legacy signature", key.sign(bundle, {.prehashed = false}), key.public_key_text(), bundle,
       "signature verification failed: legacy signatures are not accepted"},
      {"another key id", key.sign(bundle, {.other_key_id = true}), key.public_key_text(), bundle,
       "signature verification failed: the signature was made with a different key id"},
      {"one byte changed", good, key.public_key_text(), "bundle bytEs",
       "signature verification failed: the signature does not match the bundle"},
      {"tampered trusted comment", key.sign(bundle, {.tamper_trusted_comment = "timestamp:9"}), key.public_key_text(),
       bundle, "signature verification failed: the global signature"},
      {"bad global signature", key.sign(bundle, {.corrupt_global_signature = true}), key.public_key_text(), bundle,
       "signature verification failed: the global signature"},
      {"wrong public key", good, other.public_key_text(), bundle,
       "signature verification failed: the signature was made with a different key id"},
      {"public key of the wrong length", good, base64("Ed123"), bundle, "signature verification failed: invalid public key: "},
      {"public key of another algorithm", good, base64("Xy" + std::string(40, 'a')), bundle,
       "signature verification failed: invalid public key: "},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), key.public_key_text(), bundle,
       "signature verification failed: invalid signature format: "},
      {"not base64", "%%%", key.public_key_text(), bundle, "signature verification failed: base64 decode failed: "},
      {"base64 of bytes that are not UTF-8", base64("\xff\xfe"), key.public_key_text(), bundle,
       "signature verification failed: signature is not valid UTF-8: "},
  };
  for (const auto& c : cases) {
    auto verified = verify_bundle_signature(c.data, c.pubkey, c.signature);
    if (!c.error_start) {
      EXPECT_TRUE(verified) << c.behaviour << ": " << (verified ? "" : verified.error().message());
    } else {
      // Has to stop the test, since reading the error of a successful result is not allowed.
      ASSERT_FALSE(verified) << c.behaviour;
      EXPECT_TRUE(verified.error().message().starts_with(c.error_start)) << c.behaviour << ": " << verified.error().message();
    }
  }
}

// Signed once with Debian's minisign tool (prehashed); only the public key and the signature are kept.
TEST(HotswapSignature, MinisignToolInterop) {
  // The directory is a macro supplied by the build.
  const std::filesystem::path fixtures = DRAVNEL_HOTSWAP_FIXTURES;
  const auto bundle = read_file(fixtures / "interop-bundle.tar.gz");
  const auto pubkey_file = read_file(fixtures / "interop.pub");
  // Skips the comment line at the top of the .pub file, because the verifier expects the key text
  // alone.
  const auto pubkey = pubkey_file.substr(pubkey_file.find('\n') + 1);
  const auto signature = read_file(fixtures / "interop-bundle.tar.gz.minisig");
  EXPECT_TRUE(verify_bundle_signature(bundle, pubkey, signature));
  EXPECT_TRUE(verify_bundle_signature(bundle, pubkey, base64(signature)));
  // A single extra byte at the end must break the signature, which shows that the whole bundle is
  // covered.
  EXPECT_FALSE(verify_bundle_signature(bundle + "x", pubkey, signature));
  TempDir out;
  // The signed bundle is a real archive, so the same bytes are unpacked as well.
  ASSERT_TRUE(extract_bundle(bundle, out.path()));
  EXPECT_TRUE(std::filesystem::exists(out / "index.html"));
}

// What one archive leaves in a fresh directory: the files written (path -> content) or the error.
struct Unpacked {
  // Sorted by path, so the comparison does not depend on the order in which the directory is
  // walked.
  std::map<std::string, std::string> files;
  std::string error;
};
// Unpacks into a fresh directory and reports what is there afterwards. The walk also runs after a
// failure, so files written before the error are seen too. Folders themselves are not listed.
Unpacked unpack(const std::string& archive, const ExtractLimits& limits = {}) {
  TempDir dir;
  Unpacked out;
  if (auto st = extract_bundle(archive, dir.path(), limits); !st) out.error = st.error().message();
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const auto name = std::filesystem::relative(e.path(), dir.path()).string();
    // Links must be tested first and without following them: is_regular_file() follows a link, so
    // a link to a file would otherwise be recorded as ordinary content.
    if (std::filesystem::is_symlink(e.symlink_status())) {
      out.files[name] = "<link>";
    } else if (e.is_regular_file()) {
      out.files[name] = read_file(e.path());
    } else if (!e.is_directory()) {
      // Marked without being read, since opening a FIFO with no writer would block the test.
      out.files[name] = "<special>";
    }
  }
  return out;
}

// Unsafe paths fail the whole archive, while links, FIFOs and devices are skipped and the rest is
// still unpacked. Since the link "out" is never created, "out/evil" lands in an ordinary folder
// inside the target and not in /tmp.
TEST(HotswapExtraction, ArchiveTable) {
  using K = TarEntry::Kind;
  // 154 characters, more than the 100 bytes of the name field in a tar header, so the PAX and GNU
  // rows exercise the long-name forms.
  const std::string long_name = std::string(120, 'd') + "/" + std::string(30, 'f') + ".js";
  struct Case {
    const char* behaviour;
    std::string archive;
    std::map<std::string, std::string> files;
    std::string error;
  } cases[] = {
      {"plain files and a ./ prefix", service_sim::make_tar_gz({{"./", "", K::Directory}, {"./index.html", "i"}, {"assets/app.js", "a"}}),
       {{"index.html", "i"}, {"assets/app.js", "a"}}, ""},
      {"absolute path", service_sim::make_tar_gz({{"/etc/x", "x"}}), {}, "extraction failed: absolute path in archive: /etc/x"},
      {"parent directory", service_sim::make_tar_gz({{"../x", "x"}}), {}, "extraction failed: unsafe path component in archive: ../x"},
      {"escape through a folder", service_sim::make_tar_gz({{"a/../../x", "x"}}), {},
       "extraction failed: unsafe path component in archive: a/../../x"},
      {"links, folders, FIFOs and devices write nothing",
       service_sim::make_tar_gz({{"index.html", "i"}, {"s", "", K::Symlink, "/etc/passwd"}, {"h", "", K::Hardlink, "index.html"},
                                 {"empty/", "", K::Directory}, {"pipe", "", K::Fifo}, {"dev", "", K::CharDevice}}),
       {{"index.html", "i"}}, ""},
      {"a file through a link of the same archive stays inside",
       service_sim::make_tar_gz({{"out", "", K::Symlink, "/tmp"}, {"out/evil", "x"}}), {{"out/evil", "x"}}, ""},
      {"PAX long name", service_sim::make_tar_gz({{long_name, "l"}}, service_sim::TarFormat::Pax), {{long_name, "l"}}, ""},
      {"GNU long name", service_sim::make_tar_gz({{long_name, "l"}}, service_sim::TarFormat::Gnu), {{long_name, "l"}}, ""},
      {"repeated path keeps the last content", service_sim::make_tar_gz({{"a.txt", "one"}, {"a.txt", "two"}}), {{"a.txt", "two"}}, ""},
      {"truncated gzip", service_sim::make_tar_gz({{"a.txt", std::string(5000, 'x')}}).substr(0, 40), {}, "extraction failed: "},
      {"uncompressed tar is no bundle", "", {}, "extraction failed: "},
  };
  for (const auto& c : cases) {
    auto got = unpack(c.archive);
    // An empty expected error is a prefix of any text, so the second half is needed to catch a
    // failure in a row that should succeed.
    EXPECT_TRUE(got.error.starts_with(c.error) && (c.error.empty() == got.error.empty())) << c.behaviour << ": " << got.error;
    if (c.error.empty()) {
      EXPECT_EQ(got.files, c.files) << c.behaviour;
    }
    // Runs for refused archives too: whatever the outcome, no symbolic link may be left on disk.
    for (const auto& [path, content] : got.files) EXPECT_NE(content, "<link>") << c.behaviour;
  }
}

// Both limits are passed in small so that tiny archives can exceed them: three entries against 2,
// and 3000 bytes against 2048.
TEST(HotswapExtraction, EntryAndSizeLimits) {
  const auto many = service_sim::make_tar_gz({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  EXPECT_EQ(unpack(many, {.max_entries = 2}).error, "extraction failed: archive holds more than 2 entries");
  // 3000 equal bytes compress to far less than 2048, so the refusal shows that unpacked bytes are
  // counted and not the size of the archive.
  const auto big = service_sim::make_tar_gz({{"a", std::string(3000, 'x')}});
  EXPECT_EQ(unpack(big, {.max_total_bytes = 2048}).error, "extraction failed: archive unpacks to more than 2048 bytes");
}

}  // namespace
}  // namespace dravnel::hotswap
