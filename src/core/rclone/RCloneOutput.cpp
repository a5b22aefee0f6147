/*
 * Reads rclone's log line by line and sorts its error text by fixed phrases. A line is parsed as
 * JSON once; its statistics go to the sink, while its error message and its report on a file go
 * back to the caller. The classifiers work on text gathered that way: they lower-case it and
 * search the phrase tables, and where a text matches several tables the order of the tests
 * decides. Nothing is remembered between calls.
 */
#include "core/rclone/RCloneOutput.h"

#include "util/Strings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tolvane {
namespace {

// Plain substring search in text that is already lower-cased, so a table entry containing a
// capital letter could never match.
template <std::size_t N>
bool containsAny(const std::string& lowered, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

// A count of the stats object, held to the 64-bit range: a float such as 1e30 is range-checked
// before it is converted (converting it as it is would be undefined).
std::int64_t numberOr0(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A missing or non-numeric count reads as 0, so a stats object without "totalBytes" simply
  // announces no byte total.
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    // 2^63 is exact as a double, but the largest 64-bit integer is not and would round up to it.
    // Hence >= at the top and < at the bottom: -2^63 itself still converts.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double value = it->get<double>();
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
  }
  // The JSON library stores non-negative integers as unsigned, so ordinary counts take this
  // branch; only values above the signed maximum are clamped.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  return it->get<std::int64_t>();
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Two numbers overflow only when they have the same sign, so the sign of `a` alone tells which
  // end of the range to return.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Gives -1 when there is no total, otherwise a whole percentage rounded down and capped at 100: 1
// of 3 gives 33, 5 of 4 gives 100.
std::int64_t percentOf(std::int64_t done, std::int64_t total) {
  if (total < 1) return -1;
  // Byte counts of large volumes times 100 can leave the 64-bit range; divide in wide arithmetic.
  const long double ratio = static_cast<long double>(done) * 100.0L / static_cast<long double>(total);
  if (ratio >= 100.0L) return 100;
  // Up to 92233720368547758 the product fits, and integer division is exact; only larger counts
  // use the floating-point ratio.
  if (done <= std::numeric_limits<std::int64_t>::max() / 100) return done * 100 / total;
  return static_cast<std::int64_t>(ratio);
}

// Beyond the usual list: what Go's HTTP client says when an endpoint accepted the connection and
// never answered within rclone's "--timeout".
constexpr std::array<std::string_view, 18> kNetworkPhrases = {
    "connection refused",
    "no route to host",
    "no such host",
    "i/o timeout",
    "connection reset by peer",
    "network is unreachable",
    "operation timed out",
    "host unreachable",
    "network is down",
    "context deadline exceeded",
    "deadline exceeded",
    "client.timeout exceeded while awaiting headers",
    "unexpected eof",
    "first record does not look like a tls handshake",
    "no suitable address found",
    "server misbehaving",
    "use of closed network connection",
    "timeout awaiting response headers",
};

// Phrases that name the local cause of a failure.
constexpr std::array<std::string_view, 3> kLocalIOCausePhrases = {
    "errno -1",
    "operation not permitted",
    "no such file or directory",
};
// rclone writes this after every failed listing, whatever failed, a remote that could not be
// reached included. It says "local I/O" only when no network cause is named beside it.
constexpr std::string_view kNotDeletingPhrase = "not deleting files as there were io errors";

// These override churn: a text with both "file not found" and "permission denied" is not churn.
constexpr std::array<std::string_view, 4> kHardErrorPhrases = {
    "permission denied", "no space left on device", "disk full", "quota exceeded"};
// "no such file or directory" is also a local I/O cause. The same text can be churn for one
// classifier and localIO for another, because they answer different questions.
constexpr std::array<std::string_view, 5> kChurnPhrases = {
    "source file is being updated", "no such file or directory", "directory not found", "file not found",
    "object not found"};

// The second phrase includes "sizes differ" because a hash mismatch starts with the same
// "corrupted on transfer" and must not match here.
constexpr std::array<std::string_view, 3> kChangingSourcePhrases = {
    "source file is being updated", "corrupted on transfer: sizes differ", "with body length"};
constexpr std::array<std::string_view, 6> kUsagePhrases = {"unknown flag",       "unknown shorthand flag",
                                                           "unknown command",    "flag needs an argument",
                                                           "non flag arguments", "usage:"};

// These phrases are also in kNetworkPhrases: a transfer counts them as a network failure, while a
// check of the remote tells a wrong host from a broken connection.
constexpr std::array<std::string_view, 5> kHostNotFoundPhrases = {
    "no such host", "no route to host", "server misbehaving", "no suitable address found", "host unreachable"};
// Shared by isAccessRefused and classifyVerificationFailure, so a phrase added here changes both.
constexpr std::array<std::string_view, 7> kInvalidCredentialsPhrases = {
    "access denied",  "invalidaccesskeyid",    "signaturedoesnotmatch", "invalidaccesskey",
    "expiredtoken",   "accessdeniedexception", "unauthorized"};
constexpr std::array<std::string_view, 6> kBucketNotFoundPhrases = {
    "directory not found", "no such bucket",        "nosuchbucket", "the specified bucket does not exist",
    "bucket does not exist", "bucket not found"};
constexpr std::array<std::string_view, 9> kNoConnectionPhrases = {
    "connection refused",   "i/o timeout",     "connection reset by peer",  "network is unreachable",
    "operation timed out",  "network is down", "context deadline exceeded", "use of closed network connection",
    "timeout awaiting response headers"};

bool isErrorLevel(std::string_view level) {
  return level == "error" || level == "critical" || level == "alert" || level == "emergency";
}

void reportStats(const nlohmann::json& parsed, const RCloneProgressSink& sink) {
  const auto stats = parsed.find("stats");
  if (stats == parsed.end() || !stats->is_object()) return;

  const std::int64_t bytes = numberOr0(*stats, "bytes");
  const std::int64_t totalBytes = numberOr0(*stats, "totalBytes");
  // A file counts as a unit whether it was transferred or merely checked, so a run that finds
  // everything equal still shows progress.
  const std::int64_t unitsDone = saturatingSum(numberOr0(*stats, "transfers"), numberOr0(*stats, "checks"));
  const std::int64_t unitsTotal = saturatingSum(numberOr0(*stats, "totalTransfers"), numberOr0(*stats, "totalChecks"));
  // The percentage adds units and bytes together: 3 of 10 units and 700 of 990 bytes give 703 of
  // 1000, so 70. With no bytes to move, the units alone drive it: 5 of 10 gives 50.
  sink(RCloneSyncStats{unitsDone, unitsTotal, bytes, totalBytes,
                       percentOf(saturatingSum(unitsDone, bytes), saturatingSum(unitsTotal, totalBytes))});
}

std::optional<std::string> errorMessageOf(const nlohmann::json& parsed) {
  const auto level = parsed.find("level");
  // The type is tested before get_ref, which throws when the value is not a string.
  if (level == parsed.end() || !level->is_string() || !isErrorLevel(level->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const auto message = parsed.find("msg");
  if (message == parsed.end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

constexpr std::string_view kCopiedPrefix = "Copied (";
constexpr std::string_view kFoundEqual = "Updated modification time in destination";

// Copies are recognised only at level info and refusals only at an error level; the same words at
// another level give no report.
std::optional<FileReport> fileReportOf(const nlohmann::json& parsed) {
  const auto object = parsed.find("object");
  const auto message = parsed.find("msg");
  const auto level = parsed.find("level");
  if (object == parsed.end() || !object->is_string() || message == parsed.end() || !message->is_string() ||
      level == parsed.end() || !level->is_string()) {
    return std::nullopt;
  }
  const std::string& text = message->get_ref<const std::string&>();
  const std::string& name = object->get_ref<const std::string&>();
  if (level->get_ref<const std::string&>() == "info") {
    if (text.starts_with(kCopiedPrefix) || text == kFoundEqual) return FileReport{FileReport::Kind::copied, name};
    return std::nullopt;
  }
  if (!isErrorLevel(level->get_ref<const std::string&>())) return std::nullopt;
  // Tested first, so a message matching both kinds is reported as a changing source.
  if (reportsChangingSource(text)) return FileReport{FileReport::Kind::changingSource, name};
  if (reportsHashMismatch(text)) return FileReport{FileReport::Kind::hashMismatch, name};
  return std::nullopt;
}

}  // namespace

void handleStatsLine(std::string_view line, const RCloneProgressSink& sink) {
  if (line.empty()) return;
  // With exceptions off, a line that is not JSON comes back as a discarded value instead of ending
  // the read with a throw.
  const auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  reportStats(parsed, sink);
}

std::optional<std::string> rcloneErrorMessage(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A blank line is not JSON either; without this test it would be returned as an error message.
  if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
  const auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  // Valid JSON that is not an object, such as a bare 42, is treated like plain text and returned
  // whole.
  if (parsed.is_discarded() || !parsed.is_object()) return std::string(line);
  return errorMessageOf(parsed);
}

StderrLine readStderrLine(std::string_view line, const RCloneProgressSink& sink) {
  // A trailing carriage return is white space to the JSON reader, so one parse of the line without
  // it answers every question.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return {};
  const auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {std::string(line), std::nullopt};
  // One line may carry both statistics and an error, so reporting to the sink does not end the
  // reading.
  reportStats(parsed, sink);
  return {errorMessageOf(parsed), fileReportOf(parsed)};
}

std::optional<std::string> handleStderrLine(std::string_view line, const RCloneProgressSink& sink) {
  return readStderrLine(line, sink).errorMessage;
}

std::string rcloneErrorText(std::string_view stderrText) {
  std::string result;
  while (!stderrText.empty()) {
    const auto newline = stderrText.find('\n');
    const std::string_view line = stderrText.substr(0, newline);
    // The last line may lack a newline. Then everything is removed; npos + 1 would wrap to 0,
    // remove nothing and loop for ever.
    stderrText.remove_prefix(newline == std::string_view::npos ? stderrText.size() : newline + 1);
    if (auto message = rcloneErrorMessage(line)) {
      if (!result.empty()) result += '\n';
      result += *message;
    }
  }
  return result;
}

bool isNetworkFailure(std::string_view text) { return containsAny(asciiLowercased(text), kNetworkPhrases); }

// The order matters: "not deleting files as there were IO errors" alone is localIO, with
// "connection refused" beside it network, and with "no such file or directory" added localIO
// again.
RCloneFailureClass classifyRCloneFailure(std::string_view text) {
  const std::string lowered = asciiLowercased(text);
  if (containsAny(lowered, kLocalIOCausePhrases)) return RCloneFailureClass::localIO;
  if (containsAny(lowered, kNetworkPhrases)) return RCloneFailureClass::network;
  if (lowered.find(kNotDeletingPhrase) != std::string::npos) return RCloneFailureClass::localIO;
  return RCloneFailureClass::other;
}

bool isSourceChurn(std::string_view text) {
  const std::string lowered = asciiLowercased(text);
  if (containsAny(lowered, kHardErrorPhrases)) return false;
  return containsAny(lowered, kChurnPhrases);
}

bool reportsHardError(std::string_view text) { return containsAny(asciiLowercased(text), kHardErrorPhrases); }

bool reportsChangingSource(std::string_view text) { return containsAny(asciiLowercased(text), kChangingSourcePhrases); }

// Two separate searches, because the name of the hash stands between the phrases, as in "corrupted
// on transfer: md5 hash differ".
bool reportsHashMismatch(std::string_view text) {
  const std::string lowered = asciiLowercased(text);
  return lowered.find("corrupted on transfer") != std::string::npos && lowered.find("hash differ") != std::string::npos;
}

std::vector<std::string> changingSourceFiles(std::string_view stderrText) {
  std::vector<std::string> files;
  // The log is read here only for its file reports, so its statistics go to a sink that drops
  // them.
  const RCloneProgressSink quiet = RCloneProgressSink::noop();
  while (!stderrText.empty()) {
    const auto newline = stderrText.find('\n');
    const std::string_view line = stderrText.substr(0, newline);
    stderrText.remove_prefix(newline == std::string_view::npos ? stderrText.size() : newline + 1);
    const auto file = readStderrLine(line, quiet).file;
    if (!file || file->kind != FileReport::Kind::changingSource) continue;
    // Keeps the first appearance only: reports on a, b, a give a, b.
    if (std::find(files.begin(), files.end(), file->object) == files.end()) files.push_back(file->object);
  }
  return files;
}

bool reportsUsageError(std::string_view text) { return containsAny(asciiLowercased(text), kUsagePhrases); }

bool isAccessRefused(std::string_view text) {
  return containsAny(asciiLowercased(text), kInvalidCredentialsPhrases);
}

// The first matching table wins, from the most specific cause to the general one: "bucket not
// found" beside "i/o timeout" gives bucketNotFound. A host phrase also hides a credentials phrase
// here, though isAccessRefused would still answer true for that text.
VerificationFailureKind classifyVerificationFailure(std::string_view text) {
  const std::string lowered = asciiLowercased(text);
  if (containsAny(lowered, kHostNotFoundPhrases)) return VerificationFailureKind::hostNotFound;
  if (containsAny(lowered, kInvalidCredentialsPhrases)) return VerificationFailureKind::invalidCredentials;
  if (containsAny(lowered, kBucketNotFoundPhrases)) return VerificationFailureKind::bucketNotFound;
  if (containsAny(lowered, kNoConnectionPhrases)) return VerificationFailureKind::noConnection;
  return VerificationFailureKind::other;
}

}  // namespace tolvane
