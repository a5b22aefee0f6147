/*
 * Checks sealing, opening, signing and signature comparison from three sides: fixed answers
 * computed by other software, round trips from seal to open, and input that has to be refused. The
 * known answers hold for the one key that sealingKey() builds, so its bytes and the expected
 * strings belong together. Seal, open and signature report a refusal as an empty optional, not as
 * an exception. The last test starts this same program again as a child process, because the
 * broken library must be in place before the loader runs.
 */
#include "core/persistence/SecretSealing.h"

#include "observability/Log.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tolvane {
namespace {

using secret_sealing::Payload;

// Built byte by byte because the first byte is zero: a string made from a plain C literal would
// end there and be empty.
std::string sealingKey() {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  return key;
}

// Canonical forms and signatures computed independently (Python's hmac and hashlib) for the key
// 00 01 .. 1F and the signing label.
struct Vector {
  const char* name;
  Payload payload;
  std::string canonical;
  std::string signature;
};

TEST(SecretSealing, CanonicalFormAndSignatureMatchKnownAnswers) {
  const std::vector<Vector> vectors = {
      {.name = "empty payload",
       .payload = {},
       .canonical = "{}",
       .signature = "WmhgpQvP3QHeYO2roF0z5NCXPSQKqoIXqcrUYuANKqQ="},
      {.name = "sorted without white space",
       .payload = {{"b", "2"}, {"a", "1"}},
       .canonical = R"({"a":"1","b":"2"})",
       .signature = "WoNnZqiSqkOksboeZgHDy+Hqdh7nRuZZYrPYcyShCD8="},
      // é (C3 A9) is quoted byte by byte: U+00C3 U+00A9, i.e. C3 83 C2 A9.
      {.name = "e acute in key and value",
       .payload = {{"caf\xC3\xA9", "v\xC3\xA9"}},
       .canonical = "{\"caf\xC3\x83\xC2\xA9\":\"v\xC3\x83\xC2\xA9\"}",
       .signature = "LvX47FxY2LlXS3vJBv0tvE2zObNQs/cFGXWChiZJcPw="},
      {.name = "escapes, solidus kept",
       .payload = {{"k", "\"\\\t\x01/"}},
       .canonical = R"({"k":"\"\\\t\u0001/"})",
       .signature = "914+oZZYVwQqXEABdiOGG7WriJ/e7RbvcEhr1Uw0cAw="},
  };
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.name);
    EXPECT_EQ(secret_sealing::canonicalForm(vector.payload), vector.canonical);
    EXPECT_EQ(secret_sealing::signature(vector.payload, sealingKey()), vector.signature);
  }
}

TEST(SecretSealing, QuotesEveryControlByte) {
  // The explicit length 7 keeps the zero byte, which is the fifth; without it the string would end
  // after four bytes. 7F lies outside the control range that JSON escapes, so it is expected
  // unchanged.
  const Payload payload = {{"k", std::string("\x08\x0c\x0a\x0d\x00\x1f\x7f", 7)}};
  EXPECT_EQ(secret_sealing::canonicalForm(payload), "{\"k\":\"\\b\\f\\n\\r\\u0000\\u001f\x7f\"}");
}

TEST(SecretSealing, SortsKeysByUnicodeScalarValue) {
  // Bytes compared as unsigned: "Z" (5A) < "z" (7A) < "é" (C3 A9) < "€" (E2 82 AC).
  const Payload payload = {{"\xE2\x82\xAC", "4"}, {"z", "1"}, {"\xC3\xA9", "2"}, {"Z", "3"}};
  EXPECT_EQ(secret_sealing::canonicalForm(payload),
            "{\"Z\":\"3\",\"z\":\"1\",\"\xC3\x83\xC2\xA9\":\"2\",\"\xC3\xA2\xC2\x82\xC2\xAC\":\"4\"}");
}

TEST(SecretSealing, NoSignatureWithoutA32ByteKey) {
  // Lengths 0, 31 and 33 show that a key is neither padded nor cut to fit.
  EXPECT_FALSE(secret_sealing::signature({}, ""));
  EXPECT_FALSE(secret_sealing::signature({}, std::string(31, 'k')));
  EXPECT_FALSE(secret_sealing::signature({}, std::string(33, 'k')));
}

TEST(SecretSealing, OpensAJoinedFormMadeElsewhere) {
  // AES-256-GCM by Python's cryptography package: nonce A0..AB, plaintext "secret-é".
  const auto joined = base64Decode("oKGio6SlpqeoqaqrlX0fXyC/L3zL+mHwXjQGqJWfq7Lo95X1qQ==");
  // The 37 decoded bytes are 12 of nonce, 9 of ciphertext (é takes two) and 16 of tag, in that
  // order.
  ASSERT_TRUE(joined);
  EXPECT_EQ(secret_sealing::open(sealingKey(), *joined), "secret-\xC3\xA9");
}

TEST(SecretSealing, SealsWithAFreshNonceEachTime) {
  const auto first = secret_sealing::seal(sealingKey(), "data");
  const auto second = secret_sealing::seal(sealingKey(), "data");
  ASSERT_TRUE(first && second);
  // Nonce, ciphertext as long as the plaintext, and tag: 32 bytes for "data".
  EXPECT_EQ(first->size(), 12u + 4u + 16u);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(secret_sealing::open(sealingKey(), *first), "data");
  EXPECT_EQ(secret_sealing::open(sealingKey(), *second), "data");
  // An empty plaintext must come back as a present, empty string, which is not the same as the
  // absent result of a refusal.
  const auto empty = secret_sealing::seal(sealingKey(), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(secret_sealing::open(sealingKey(), *empty), "");
}

TEST(SecretSealing, RefusesShortTamperedOrForeignInput) {
  const auto sealed = secret_sealing::seal(sealingKey(), "data");
  ASSERT_TRUE(sealed);
  // Flipping the lowest bit of each byte in turn reaches nonce, ciphertext and tag, so a change in
  // any of the three must make the tag check fail.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string tampered = *sealed;
    tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
    EXPECT_FALSE(secret_sealing::open(sealingKey(), tampered)) << "byte " << i;
  }
  // 27 is one less than nonce and tag together (12 + 16), so this input is too short to hold even
  // an empty plaintext.
  EXPECT_FALSE(secret_sealing::open(sealingKey(), sealed->substr(0, 27)));
  EXPECT_FALSE(secret_sealing::open(std::string(32, 'x'), *sealed));
}

TEST(SecretSealing, ComparesSignaturesByContent) {
  EXPECT_TRUE(secret_sealing::constantTimeEquals("", ""));
  EXPECT_TRUE(secret_sealing::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(secret_sealing::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(secret_sealing::constantTimeEquals("abc", "abcd"));
}

// Without a usable libcrypto (a damaged copy first on the library path, which the loader reads
// at start: hence a fresh copy of this test program) sealing, opening and signing fail as any
// other failure does, and the log says why.
TEST(SecretSealing, WithoutTheCryptoLibraryEveryOperationFailsAndLogsWhy) {
  constexpr const char* kMarker = "TOLVANE_TEST_BROKEN_LIBCRYPTO";
  // The marker is set for the child run below, so one test body plays both parts: the child does
  // the checks, the parent starts it and judges the outcome.
  if (std::getenv(kMarker) != nullptr) {
    auto recorder = std::make_shared<RecordingLogger>();
    Log::withSwappedSharedLog(recorder, [] {
      EXPECT_EQ(secret_sealing::seal(sealingKey(), "secret"), std::nullopt);
      EXPECT_EQ(secret_sealing::open(sealingKey(), std::string(64, 'x')), std::nullopt);
      EXPECT_EQ(secret_sealing::signature({{"a", "1"}}, sealingKey()), std::nullopt);
    });
    const auto lines = recorder->lines();
    // One line for each of the three calls: the reason is logged again at every failure, not just
    // at the first.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.severity, LogSeverity::error);
      EXPECT_EQ(line.message.rfind("Secrets cannot be sealed or opened: cannot load libcrypto.so.3: ", 0), 0u)
          << line.message;
    }
    // Without this return the child would go on to start a child of its own.
    return;
  }
  test::TempDir libraries("broken-libcrypto");
  test::writeFile(libraries.path() / "libcrypto.so.3", "not a shared object\n");
  const auto run =
      test::runProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=SecretSealing.WithoutTheCryptoLibraryEveryOperationFailsAndLogsWhy"},
                       {{"LD_LIBRARY_PATH", libraries.path().string()}, {kMarker, "1"}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // A filter that matches no test could also end with status 0, so the summary must show that one
  // test ran. The filter text above has to follow if this test is renamed.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tolvane
