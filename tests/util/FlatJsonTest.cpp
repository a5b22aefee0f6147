#include "util/FlatJson.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

// Whatever the quick reader accepts must read exactly as the full parser reads it: same value and
// same number types (an unsigned 15 and a signed 15 compare equal but decode differently).
void expectSameAsFullParser(const std::string& text) {
  const auto quick = parseFlatJsonObject(text);
  ASSERT_TRUE(quick.has_value()) << text;
  const nlohmann::json full = nlohmann::json::parse(text);
  EXPECT_EQ(*quick, full) << text;
  ASSERT_EQ(quick->size(), full.size()) << text;
  for (const auto& [key, value] : full.items()) {
    EXPECT_EQ(quick->at(key).type(), value.type()) << text << " key " << key;
  }
}

TEST(FlatJson, ReadsPlainFlatObjectsAsTheFullParserDoes) {
  const std::string rows[] = {
      // A volume's options as they are stored.
      "{\n  \"fsEventsEnabled\": true,\n  \"mountAtLaunch\": true,\n  \"nobrowse\": true,\n"
      "  \"periodicSyncEnabled\": false,\n  \"periodicSyncIntervalMinutes\": 15,\n"
      "  \"persistenceFileComparisonMethod\": \"sizeAndModTime\",\n  \"syncEnabled\": true,\n"
      "  \"useRemoteStorage\": false\n}",
      "{}",
      " \t\r\n{ \t\r\n} \t\r\n",
      "{\"a\":null,\"b\":false,\"c\":\"\"}",
      "{\"zero\":0,\"negativeZero\":-0,\"negative\":-42,\"big\":999999999999999999,\"low\":-999999999999999999}",
      "{\"key\":1,\"key\":\"second\"}",  // the last of repeated keys
      "{\"text\":\"spaces / slashes ~ { } [ ] : , and \x7f\"}",
  };
  for (const auto& text : rows) expectSameAsFullParser(text);
}

TEST(FlatJson, LeavesEverythingElseToTheFullParser) {
  const std::string rows[] = {
      // Valid JSON outside the plain subset.
      "{\"remoteStorage\":{\"bucket\":\"b\"}}",
      "{\"list\":[1,2]}",
      "{\"escaped\":\"a\\\"b\"}",
      "{\"unicode\":\"\\u00e9\"}",
      "{\"utf8\":\"\xc3\xa9\"}",
      "{\"fraction\":1.5}",
      "{\"exponent\":1e3}",
      "{\"upperExponent\":1E3}",
      "{\"long\":1234567890123456789}",
      "\xEF\xBB\xBF{}",  // a byte-order mark
      "[]",
      "\"text\"",
      // Not JSON at all: the full parser reports these.
      "",
      "{",
      "{\"a\":}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":01}",
      "{\"a\":-}",
      "{\"a\":tru}",
      "{\"a\":truex}",
      "{\"a\":1x}",
      "{\"a\":1} {}",
      "{\"a\":\"unterminated}",
      "{\"tab\":\"a\tb\"}",
      "{a:1}",
      "{\"a\":1}\f",
  };
  for (const auto& text : rows) EXPECT_FALSE(parseFlatJsonObject(text).has_value()) << text;
}

}  // namespace
}  // namespace tolvane
