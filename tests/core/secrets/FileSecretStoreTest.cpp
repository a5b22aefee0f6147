/*
 * Checks an encrypted credential store against real files in temporary directories. A key, either
 * from a callback or from a key file, seals each value; the sealed values sit as Base64 in a JSON
 * payload, and a signature over that payload covers the set as a whole. Most tests write through
 * the store, then inspect or edit the file directly and read it back, so both the API and the
 * format on disk are pinned. Reads answer with nothing where something is unusable, while writes
 * and removals throw. Later tests change the process-wide umask and environment and restore them,
 * and the last ones fork processes that share one directory.
 */
#include "core/persistence/FileSecretStore.h"

#include "core/persistence/SecretSealing.h"
#include "core/persistence/SecretStoreError.h"
#include "core/persistence/SecretStoreKeyFile.h"
#include "util/Base64.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Yields the bytes 0 to 31, the 32 bytes a key needs. It is built byte by byte because the first
// is NUL, which would end a C string at once. The result is the same on each call, so separate
// store instances can open one another's entries.
std::string fixedKey() {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  return key;
}

// A failed stat gives 07777, which none of the expected modes equals, so a missing file fails the
// comparison instead of passing unnoticed.
mode_t modeBits(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

class FileSecretStoreTest : public ::testing::Test {
 protected:
  // The "data" folder is not made by the fixture, so a first write has to create it.
  fs::path storePath() const { return dir.path() / "data" / "storage-credentials.json"; }
  // Each call builds a new store over the same path and key, which lets a test tell what is on
  // disk from what an instance might remember.
  FileSecretStore store() const { return FileSecretStore(storePath(), Encryptor([] { return fixedKey(); })); }

  TempDir dir;
};

TEST_F(FileSecretStoreTest, WritesReadsAndCreatesNothingBeforeTheFirstWrite) {
  auto secrets = store();
  EXPECT_FALSE(secrets.read("rclone:a"));
  EXPECT_FALSE(fs::exists(storePath().parent_path()));

  secrets.write("rclone:a", R"({"access_key_id":"AK"})");
  // Non-ASCII text in valid UTF-8 must come back byte for byte.
  secrets.write("rclone:b", "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(secrets.read("rclone:a"), R"({"access_key_id":"AK"})");
  EXPECT_EQ(secrets.read("rclone:b"), "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(secrets.read("rclone:c"));
  // Another instance over the same file sees the same values: nothing is cached.
  EXPECT_EQ(store().read("rclone:a"), R"({"access_key_id":"AK"})");

  secrets.write("rclone:a", "replaced");
  EXPECT_EQ(secrets.read("rclone:a"), "replaced");
}

TEST_F(FileSecretStoreTest, WritesACompactSignedEnvelopeWithAFreshNonceEachTime) {
  auto secrets = store();
  secrets.write("k", "same");
  const std::string firstFile = readFile(storePath());
  const auto first = nlohmann::json::parse(firstFile);
  secrets.write("k", "same");
  const auto second = nlohmann::json::parse(readFile(storePath()));

  // The key name and the Base64 text hold no spaces, so a space or newline found here could only
  // come from JSON formatting.
  EXPECT_EQ(firstFile.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(first.size(), 2u);
  // Base64 turns 32 bytes into 11 groups of 4 characters, hence 44 with padding.
  EXPECT_EQ(first["signature"].get<std::string>().size(), 44u);
  EXPECT_NE(first["payload"]["k"], second["payload"]["k"]);
  const auto joined = base64Decode(second["payload"]["k"].get<std::string>());
  ASSERT_TRUE(joined);
  // A sealed value carries a 12-byte nonce, as many ciphertext bytes as plaintext (4 for "same")
  // and a 16-byte tag, 32 in all. Changing this layout would make existing files unreadable.
  EXPECT_EQ(joined->size(), 12u + 4u + 16u);
  EXPECT_EQ(secrets.read("k"), "same");
}

TEST_F(FileSecretStoreTest, ReadsAFileWrittenElsewhereInAnyJsonForm) {
  // Sealed and signed by an independent implementation; pretty-printed, members swapped, solidus escaped.
  fs::create_directories(storePath().parent_path());
  // In the raw string the sequence \/ stays a JSON escape that parses to a plain slash. For this
  // to read back, the signature must depend on the parsed payload and not on the file's text, and
  // unknown members must be tolerated.
  writeFile(storePath(), R"({
  "payload" : {
    "rclone:r" : "oKGio6SlpqeoqaqrlX0fXyC\/L3zL+mHwXjQGqJWfq7Lo95X1qQ=="
  },
  "signature" : "MOkpu9HBfkV\/kI97m+NG0CYd+vn1sNeufAKyYyReEiU=",
  "comment" : "ignored"
})");
  EXPECT_EQ(store().read("rclone:r"), "secret-\xC3\xA9");
}

// Every case below leaves a file that readers must ignore as a whole.
TEST_F(FileSecretStoreTest, TamperedFilesReadAsNothingAndAreReplacedByTheNextWrite) {
  auto secrets = store();
  secrets.write("one", "1");
  secrets.write("two", "2");
  const std::string good = readFile(storePath());
  const auto envelope = nlohmann::json::parse(good);
  const std::string signature = envelope["signature"];
  const std::string sealedOne = envelope["payload"]["one"];

  // The replacement always differs from the old character and stays in the Base64 alphabet, so the
  // text still decodes and the change must be caught by the signature check. The positions used
  // below lie well before the padding, where each bit of a character counts.
  auto flip = [](std::string text, std::size_t at) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  };
  // Replaces one top-level member in a copy and leaves the rest, so a changed payload keeps its
  // old signature.
  auto with = [&](const std::string& member, nlohmann::json value) {
    auto changed = envelope;
    changed[member] = std::move(value);
    return changed.dump();
  };
  // Overwrites the entry if the key exists and adds it otherwise: "one" is changed, "three" is
  // new. The signature is not recomputed.
  auto withEntry = [&](const std::string& key, nlohmann::json value) {
    auto changed = envelope;
    changed["payload"][key] = std::move(value);
    return changed.dump();
  };
  auto without = [&](const std::string& member) {
    auto changed = envelope;
    changed.erase(member);
    return changed.dump();
  };
  // Balanced brackets make this well-formed JSON, 200000 levels deep. A reader that recursed once
  // per level could run out of stack instead of returning nothing.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');

  struct Case {
    std::string name;
    std::string content;
  };
  // The added entry reuses a properly sealed value and the removed one leaves a properly sealed
  // neighbour, so in those two cases only the signature over the whole payload can give the change
  // away.
  const std::vector<Case> cases = {
      {.name = "one character of a sealed value changed", .content = withEntry("one", flip(sealedOne, 20))},
      {.name = "one character of the signature changed", .content = with("signature", flip(signature, 5))},
      {.name = "signature empty", .content = with("signature", "")},
      {.name = "signature of another key",
       .content = with("signature", *secret_sealing::signature({{"one", sealedOne}}, std::string(32, 'x')))},
      {.name = "entry added", .content = withEntry("three", sealedOne)},
      {.name = "entry removed",
       .content =
           [&] {
             // The helper above erases top-level members only, so dropping a payload entry needs
             // its own copy, made in a lambda that is called on the spot.
             auto c = envelope;
             c["payload"].erase("two");
             return c.dump();
           }()},
      {.name = "payload value not a string", .content = withEntry("two", 2)},
      {.name = "payload an array", .content = with("payload", nlohmann::json::array({sealedOne}))},
      {.name = "signature a number", .content = with("signature", 7)},
      {.name = "signature missing", .content = without("signature")},
      {.name = "payload missing", .content = without("payload")},
      {.name = "top level an array", .content = "[" + good + "]"},
      {.name = "not JSON", .content = "signature=" + signature},
      {.name = "truncated", .content = good.substr(0, good.size() / 2)},
      {.name = "empty file", .content = ""},
      {.name = "not UTF-8", .content = "{\"signature\":\"\xFF\",\"payload\":{}}"},
      {.name = "NUL bytes", .content = std::string("{\"signature\":\"a\0\",\"payload\":{}}", 30)},
      {.name = "deeply nested", .content = deep},
  };
  // Both keys are read each time, because an entry that was not altered must be refused along with
  // the altered one. One store instance serves the whole loop, so a value remembered from the
  // earlier writes would show up here.
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    writeFile(storePath(), content);
    EXPECT_FALSE(secrets.read("one"));
    EXPECT_FALSE(secrets.read("two"));
  }

  // The last case is still on disk at this point. The write starts from an empty payload instead
  // of failing, so the old entries are gone for good and only "fresh" remains.
  secrets.write("fresh", "f");
  EXPECT_EQ(secrets.read("fresh"), "f");
  EXPECT_FALSE(secrets.read("one"));
  EXPECT_EQ(nlohmann::json::parse(readFile(storePath()))["payload"].size(), 1u);
}

TEST_F(FileSecretStoreTest, ABadEntryAffectsOnlyItsOwnKey) {
  auto secrets = store();
  secrets.write("good", "g");
  const std::string key = fixedKey();
  struct Case {
    std::string name;
    std::string sealed;
  };
  // The 27-byte value is one short of the 28 that nonce and tag need even for an empty plaintext.
  // The last entry unseals correctly under the right key and fails only because its plaintext is
  // not UTF-8.
  const std::vector<Case> entries = {
      {.name = "not Base64", .sealed = "@@@@"},
      {.name = "white space inside Base64", .sealed = " AAAA"},
      {.name = "shorter than nonce and tag", .sealed = base64Encode(std::string(27, 'x'))},
      {.name = "sealed under another key", .sealed = base64Encode(*secret_sealing::seal(std::string(32, 'z'), "x"))},
      {.name = "plaintext not UTF-8", .sealed = base64Encode(*secret_sealing::seal(key, "\xFF\xFE"))},
  };
  for (const auto& [name, sealed] : entries) {
    SCOPED_TRACE(name);
    // The payload is taken from disk again in each round, so "good" keeps its original sealed
    // value while "bad" is overwritten with the next case.
    auto payload = nlohmann::json::parse(readFile(storePath()))["payload"].get<secret_sealing::Payload>();
    payload["bad"] = sealed;
    // Signing again with the right key makes the envelope valid, so a failed read can only be due
    // to the entry itself. Without this the whole file would be ignored and "good" would be lost
    // too.
    const nlohmann::json envelope = {{"signature", *secret_sealing::signature(payload, key)}, {"payload", payload}};
    writeFile(storePath(), envelope.dump());
    EXPECT_FALSE(secrets.read("bad"));
    EXPECT_EQ(secrets.read("good"), "g");
  }
  secrets.write("bad", "now good");
  EXPECT_EQ(secrets.read("bad"), "now good");
}

TEST_F(FileSecretStoreTest, PlaintextThatIsNotUtf8IsStoredButReadsAsNothing) {
  auto secrets = store();
  // The explicit length keeps the embedded NUL and the byte after it. The write accepts these
  // bytes because sealing and Base64 can carry arbitrary data; UTF-8 is demanded only when
  // reading.
  secrets.write("binary", std::string("\x80\x00\xFF", 3));
  EXPECT_FALSE(secrets.read("binary"));
  EXPECT_TRUE(nlohmann::json::parse(readFile(storePath()))["payload"].contains("binary"));
}

TEST_F(FileSecretStoreTest, RemoveRewritesTheFileEvenForAnAbsentKey) {
  auto secrets = store();
  secrets.remove("absent");
  const auto created = nlohmann::json::parse(readFile(storePath()));
  // With no entries the payload is still an object, not null, and it is signed like any other, so
  // the new file is a valid empty store.
  EXPECT_EQ(created["payload"], nlohmann::json::object());
  EXPECT_EQ(created["signature"], *secret_sealing::signature({}, fixedKey()));

  secrets.write("a", "1");
  secrets.write("b", "2");
  secrets.remove("a");
  EXPECT_FALSE(secrets.read("a"));
  EXPECT_EQ(secrets.read("b"), "2");
}

TEST_F(FileSecretStoreTest, FilesAreForTheUserOnly) {
  const fs::path data = dir.path() / "fresh" / "Tolvane";
  const fs::path storeFile = data / "storage-credentials.json";
  // With a zero mask the mode asked for is the mode the file gets. Under a mask such as 022, a
  // file opened with 0666 would appear as 0644, and the mask would be part of the result.
  const mode_t oldMask = ::umask(0);  // the modes must not depend on a permissive umask
  {
    FileSecretStore secrets(storeFile, Encryptor::withKeyFile(data / SecretStoreKeyFile::kFilename));
    secrets.write("k", "v");
    ::umask(oldMask);
    EXPECT_EQ(secrets.read("k"), "v");
  }
  EXPECT_EQ(modeBits(data), 0700u);
  EXPECT_EQ(modeBits(data / SecretStoreKeyFile::kFilename), 0600u);
  EXPECT_EQ(modeBits(storeFile), 0600u);
  // The lock file's name is the store's full name with ".lock" appended. It stays behind after the
  // write, empty.
  EXPECT_EQ(modeBits(fs::path(storeFile.string() + ".lock")), 0600u);
  EXPECT_EQ(fs::file_size(data / SecretStoreKeyFile::kFilename), 32u);
  EXPECT_EQ(readFile(fs::path(storeFile.string() + ".lock")), "");
  // No temporary files left behind.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"secret-store.key", "storage-credentials.json", "storage-credentials.json.lock"}));

  // Folders the store itself creates are for the user only as well.
  const fs::path nested = dir.path() / "new" / "deeper";
  ::umask(0);
  // The key comes from memory here, so no key file code can have made these folders. Both new
  // levels are checked, since the outer one needs the same mode as the inner.
  FileSecretStore(nested / "s.json", Encryptor([] { return fixedKey(); })).write("k", "v");
  ::umask(oldMask);
  EXPECT_EQ(modeBits(dir.path() / "new"), 0700u);
  EXPECT_EQ(modeBits(nested), 0700u);
  EXPECT_EQ(modeBits(nested / "s.json"), 0600u);
}

TEST_F(FileSecretStoreTest, AnUnusableKeyReadsNothingAndFailsWritesWithoutTouchingTheDisk) {
  struct Case {
    std::string name;
    Encryptor encryptor;
  };
  // A key must be exactly 32 bytes, and 31 and 33 test both sides of that limit. An exception from
  // the callback must not escape as it is: reads give nothing and writes report the key as
  // unavailable.
  const std::vector<Case> providers = {
      {.name = "31 bytes", .encryptor = Encryptor([] { return std::string(31, 'k'); })},
      {.name = "33 bytes", .encryptor = Encryptor([] { return std::string(33, 'k'); })},
      {.name = "empty", .encryptor = Encryptor([] { return std::string(); })},
      {.name = "throws",
       .encryptor = Encryptor([]() -> std::string { throw std::runtime_error("key file unreadable"); })},
      {.name = "no provider", .encryptor = Encryptor(Encryptor::KeyProvider())},
  };
  // A readable entry is stored under a good key first, so an empty read in the loop is caused by
  // the key and not by an absent entry.
  store().write("kept", "v");
  const std::string before = readFile(storePath());
  for (const auto& [name, encryptor] : providers) {
    SCOPED_TRACE(name);
    FileSecretStore secrets(storePath(), encryptor);
    EXPECT_FALSE(secrets.read("kept"));
    // The try block is used because EXPECT_THROW checks only the type, while here the kind of
    // error matters too.
    try {
      secrets.write("k", "v");
      ADD_FAILURE() << "write succeeded";
    } catch (const SecretStoreError& error) {
      EXPECT_EQ(error.kind(), SecretStoreError::Case::keyUnavailable);
    }
    EXPECT_THROW(secrets.remove("kept"), SecretStoreError);
    EXPECT_EQ(readFile(storePath()), before);
  }
  // The key has to be checked before any directory is made; otherwise "none" would exist after the
  // failed write.
  FileSecretStore nowhere(dir.path() / "none" / "s.json", Encryptor([] { return std::string(3, 'k'); }));
  EXPECT_THROW(nowhere.write("k", "v"), SecretStoreError);
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

TEST_F(FileSecretStoreTest, AFailedSaveIsReportedAndLeavesTheOldFile) {
  auto secrets = store();
  secrets.write("kept", "v");
  // The store file's name is taken by a non-empty directory: the replacement cannot land.
  const fs::path blocked = dir.path() / "blocked.json";
  fs::create_directories(blocked / "inside");
  FileSecretStore onDirectory(blocked, Encryptor([] { return fixedKey(); }));
  try {
    onDirectory.write("k", "v");
    ADD_FAILURE() << "write succeeded";
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(error.kind(), SecretStoreError::Case::saveFailed);
    // Only the fixed start of the message is compared, because the rest describes the cause and
    // may vary by system.
    EXPECT_NE(std::string(error.what()).find("Failed to save the credential store: "), std::string::npos);
  }
  EXPECT_THROW(onDirectory.remove("k"), SecretStoreError);
  // The parent of the store file is a regular file: no directory can be made.
  writeFile(dir.path() / "plain", "x");
  FileSecretStore underFile(dir.path() / "plain" / "s.json", Encryptor([] { return fixedKey(); }));
  EXPECT_THROW(underFile.write("k", "v"), SecretStoreError);
  // A key that is not UTF-8 cannot be written as JSON.
  const std::string before = readFile(storePath());
  // Values may hold any bytes since they are sealed and encoded, but the entry's name goes into
  // the JSON in the clear and must be UTF-8. The failure has to surface as the store's own error
  // type, before the old file is replaced.
  EXPECT_THROW(secrets.write("\xFF", "v"), SecretStoreError);
  EXPECT_EQ(readFile(storePath()), before);
  EXPECT_EQ(secrets.read("kept"), "v");
}

TEST(SecretStoreErrorText, NamesTheCause) {
  const auto key = SecretStoreError::keyUnavailable("no such file");
  EXPECT_STREQ(key.what(), "The key of the credential store is unavailable: no such file");
  EXPECT_EQ(key.caseName(), "keyUnavailable");
  EXPECT_EQ(key.typeName(), "SecretStoreError");
  EXPECT_FALSE(key.telemetryProperties());
  EXPECT_EQ(*SecretStoreError::saveFailed("disk full").errorDescription(), "Failed to save the credential store: disk full");
}

TEST(SecretStoreKeyFileTest, CreatesOnceAndKeepsAKeyOfAnotherLength) {
  TempDir dir;
  const SecretStoreKeyFile file(dir.path() / "d" / "secret-store.key");
  const std::string key = file.loadOrCreate();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(file.loadOrCreate(), key);
  // A second path gets a different key, so keys are generated per file and not derived from
  // something constant.
  EXPECT_NE(SecretStoreKeyFile(dir.path() / "other.key").loadOrCreate(), key);

  writeFile(dir.path() / "short.key", "short");
  // The key file returns whatever length it finds and does not overwrite it, since a new key would
  // make existing entries unreadable. Rejecting a wrong length is left to the encryptor, as the
  // 31-byte case above shows.
  EXPECT_EQ(SecretStoreKeyFile(dir.path() / "short.key").loadOrCreate(), "short");
  EXPECT_EQ(readFile(dir.path() / "short.key"), "short");

  fs::create_symlink(dir.path() / "d" / "secret-store.key", dir.path() / "link.key");
  // The link points at a good 32-byte key, so the refusal is due to the link itself and not to its
  // target.
  EXPECT_THROW((void)SecretStoreKeyFile(dir.path() / "link.key").loadOrCreate(), std::system_error);
  fs::create_directory(dir.path() / "dir.key");
  EXPECT_THROW((void)SecretStoreKeyFile(dir.path() / "dir.key").loadOrCreate(), std::system_error);
}

TEST(SecretStoreDefaultKey, LivesInTheDataDirectory) {
  TempDir dir;
  const fs::path data = dir.path() / "support";
  const char* previous = std::getenv("TOLVANE_APP_SUPPORT_DIR");
  // The text is copied at once because setenv may invalidate what getenv returned. Afterwards the
  // pointer serves only as a flag that tells an unset variable from one set to an empty string.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TOLVANE_APP_SUPPORT_DIR", data.c_str(), 1);
  // A default encryptor finds its key file through the environment variable, so the variable is
  // put back only after the write and the read are done.
  FileSecretStore secrets(data / "storage-credentials.json", Encryptor());
  secrets.write("k", "v");
  EXPECT_EQ(secrets.read("k"), "v");
  if (previous != nullptr) {
    ::setenv("TOLVANE_APP_SUPPORT_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
  }
  EXPECT_EQ(fs::file_size(data / SecretStoreKeyFile::kFilename), 32u);
  EXPECT_EQ(modeBits(data / SecretStoreKeyFile::kFilename), 0600u);
}

// Returns a set because directory iteration has no fixed order. The directory must exist, or the
// iterator throws.
std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

TEST(SecretStoreReads, CreateNothingInTheDataDirectory) {
  TempDir dir;
  const fs::path data = dir.path() / "Tolvane";
  const fs::path storeFile = data / "storage-credentials.json";
  const fs::path keyFile = data / SecretStoreKeyFile::kFilename;
  const char* previous = std::getenv("TOLVANE_APP_SUPPORT_DIR");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TOLVANE_APP_SUPPORT_DIR", data.c_str(), 1);
  struct Case {
    std::string name;
    Encryptor encryptor;
  };
  // Both encryptors lead to the same key file path, one given directly and one through the
  // environment variable, so the same checks apply to each.
  const std::vector<Case> encryptors = {{.name = "key file", .encryptor = Encryptor::withKeyFile(keyFile)},
                                        {.name = "default", .encryptor = Encryptor()}};
  for (const auto& [name, encryptor] : encryptors) {
    SCOPED_TRACE(name);
    // No data directory: it stays missing.
    EXPECT_FALSE(FileSecretStore(storeFile, encryptor).read("rclone:a"));
    EXPECT_FALSE(fs::exists(data));
    // An empty data directory stays empty: no key file, no store, no lock file.
    fs::create_directory(data);
    EXPECT_FALSE(FileSecretStore(storeFile, encryptor).read("rclone:a"));
    EXPECT_EQ(namesIn(data), std::set<std::string>{});
    // A store whose key file is gone reads nothing and makes no new key.
    FileSecretStore(storeFile, Encryptor([] { return fixedKey(); })).write("rclone:a", "v");
    // The store was just written with an in-memory key, so the folder now holds a store but no key
    // file. Making a new key here could not open the entry and would only hide the loss.
    EXPECT_FALSE(FileSecretStore(storeFile, encryptor).read("rclone:a"));
    EXPECT_FALSE(fs::exists(keyFile));
    // The next encryptor's first check expects the folder to be missing.
    fs::remove_all(data);
  }
  if (previous != nullptr) {
    ::setenv("TOLVANE_APP_SUPPORT_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
  }
}

// Children of fork() report through their exit status; gtest assertions stay in the parent.
template <typename Body>
std::vector<pid_t> forkChildren(int count, Body body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The exit status is 0 when the body returns true, 1 when it returns false and 2 when it
      // throws. Exceptions are caught so that a child cannot unwind into the rest of the test, and
      // _exit skips the destructors of objects inherited from the parent, such as its TempDir.
      int status = 1;
      try {
        status = body(i) ? 0 : 1;
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  return children;
}

// Waits for each child in turn, whatever order they finish in. ASSERT_EQ leaves only this helper
// and requires it to return void.
void expectAllSucceeded(const std::vector<pid_t>& children) {
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has meaning only if the child exited normally, so death by a signal is tested
    // first and counts as failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
}

TEST(SecretStoreProcesses, ConcurrentFirstUsersAgreeOnOneKey) {
  TempDir dir;
  const fs::path keyPath = dir.path() / "Tolvane" / "secret-store.key";
  const fs::path results = dir.path();
  // The folder does not exist yet, so the children race to create both it and the key. Memory is
  // not shared after fork, so each one leaves the key it received in a file of its own.
  const auto children = forkChildren(8, [&](int i) {
    const std::string key = SecretStoreKeyFile(keyPath).loadOrCreate();
    writeFile(results / ("seen-" + std::to_string(i)), key);
    return key.size() == 32;
  });
  expectAllSucceeded(children);
  const std::string key = readFile(keyPath);
  // Comparing with the final file catches a process that was handed a key which another process
  // then replaced.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(readFile(results / ("seen-" + std::to_string(i))), key) << i;
}

TEST(SecretStoreProcesses, ConcurrentWritersKeepEveryKey) {
  TempDir dir;
  const fs::path data = dir.path() / "Tolvane";
  const fs::path storeFile = data / "storage-credentials.json";
  constexpr int kWriters = 6;
  constexpr int kKeysEach = 15;
  // Each child opens its own store, and the key file is also created during the race. A write
  // keeps the other entries by rewriting the file with them, so two writes that overlapped without
  // locking could lose one another's entries.
  const auto children = forkChildren(kWriters, [&](int writer) {
    FileSecretStore secrets(storeFile, Encryptor::withKeyFile(data / SecretStoreKeyFile::kFilename));
    for (int k = 0; k < kKeysEach; ++k) {
      // Names never collide between writers: writer 2 with k = 3 stores "value 3" under
      // "rclone:w2-3".
      secrets.write("rclone:w" + std::to_string(writer) + "-" + std::to_string(k), "value " + std::to_string(k));
    }
    return true;
  });
  expectAllSucceeded(children);

  FileSecretStore secrets(storeFile, Encryptor::withKeyFile(data / SecretStoreKeyFile::kFilename));
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int k = 0; k < kKeysEach; ++k) {
      EXPECT_EQ(secrets.read("rclone:w" + std::to_string(writer) + "-" + std::to_string(k)), "value " + std::to_string(k))
          << writer << "/" << k;
    }
  }
  // Six writers with 15 keys each must leave exactly 90 entries, so neither a lost nor a stray one
  // goes unnoticed.
  EXPECT_EQ(nlohmann::json::parse(readFile(storeFile))["payload"].size(), std::size_t(kWriters * kKeysEach));
}

}  // namespace
}  // namespace tolvane
