// Turning a provider's fields into values: command line, environment (credential pair only), prompt.
#include "frontend/RemoteValueResolver.h"
#include "frontend/RemoteValueResolverError.h"

#include <gtest/gtest.h>

namespace tolvane::frontend {
namespace {

using Descriptor = RemoteStorageProviderDescriptor;
using Field = Descriptor::Field;
using Kind = Descriptor::FieldKind;
using Values = std::map<std::string, std::string>;

TEST(RemoteValueResolverKeys, EnvironmentKeyTable) {
  struct Case {
    std::string prefix;
    std::string key;
    std::string name;
  };
  // The prefix and the key are joined by one underscore and put in upper case, and each space
  // becomes its own underscore: "a  b" with "k" gives "A__B_K", the two spaces not merged. A tab
  // is kept as it is, and the joining underscore stays even when the prefix or the key is empty.
  const std::vector<Case> cases = {
      {.prefix = "Cloudflare R2", .key = "access_key_id", .name = "CLOUDFLARE_R2_ACCESS_KEY_ID"},
      {.prefix = "AWS", .key = "secret_access_key", .name = "AWS_SECRET_ACCESS_KEY"},
      {.prefix = "Other", .key = "access_key_id", .name = "OTHER_ACCESS_KEY_ID"},
      {.prefix = "a  b", .key = "k", .name = "A__B_K"},
      {.prefix = "", .key = "access_key_id", .name = "_ACCESS_KEY_ID"},
      {.prefix = "Minio", .key = "", .name = "MINIO_"},
      {.prefix = "Tab\tStays", .key = "x", .name = "TAB\tSTAYS_X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteValueResolver::environmentKey(c.prefix, c.key), c.name) << c.prefix << "/" << c.key;
  }
}

TEST(RemoteValueResolverKeys, CredentialFieldsAreExactlyThePair) {
  EXPECT_TRUE(RemoteValueResolver::isCredentialField("access_key_id"));
  EXPECT_TRUE(RemoteValueResolver::isCredentialField("secret_access_key"));
  // The comparison is exact: other case, a shortened name or a leading blank is enough to fail.
  for (const char* key : {"ACCESS_KEY_ID", "Secret_Access_Key", "access_key", "session_token", "", " access_key_id"}) {
    EXPECT_FALSE(RemoteValueResolver::isCredentialField(key)) << key;
  }
}

// The first list of fields is required, the second optional, and that position decides whether a
// field is asked for, not its label: the region says "(optional)" but stands among the required
// ones. Its doubled suffix shows that every copy is cut from the prompt, not just one.
const Descriptor kResolverDescriptor{
    "cloudflare-r2",
    "Cloudflare R2",
    "Cloudflare R2",
    {},
    {Field{"bucket", Kind::text, "Bucket", std::nullopt}, Field{"access_key_id", Kind::secret, "Access key ID", std::nullopt},
     Field{"secret_access_key", Kind::secret, "Secret access key", std::nullopt},
     Field{"region", Kind::select, "Region (optional) (optional)", Values{{"auto", "auto"}}}},
    {Field{"endpoint", Kind::text, "Endpoint (optional)", std::nullopt},
     Field{"session_token", Kind::secret, "Session token (optional)", std::nullopt}}};

// Scripts the three sources a resolver reads and records what it asked of them. A missing argument
// or variable comes back as nullopt, which is different from one that is present but empty.
struct Recorder {
  Values arguments;
  Values environment;
  std::vector<std::string> answers;
  std::vector<std::string> environmentAsked;
  std::vector<std::pair<std::string, bool>> prompts;

  // The callbacks capture `this`, so the recorder has to stay alive and in place for as long as
  // the resolver is used.
  RemoteValueResolver resolver() {
    return RemoteValueResolver(
        [this](const std::string& key) -> std::optional<std::string> {
          const auto it = arguments.find(key);
          return it == arguments.end() ? std::nullopt : std::optional(it->second);
        },
        [this](const std::string& name) -> std::optional<std::string> {
          // Noted before the lookup, so names that are not set are listed too.
          environmentAsked.push_back(name);
          const auto it = environment.find(name);
          return it == environment.end() ? std::nullopt : std::optional(it->second);
        },
        [this](const std::string& text, bool secure) -> std::optional<std::string> {
          prompts.emplace_back(text, secure);
          // Answers are handed out front to back, one per prompt. Once they run out, the prompt
          // returns nullopt.
          if (answers.empty()) return std::nullopt;
          auto answer = answers.front();
          answers.erase(answers.begin());
          return answer;
        });
  }
};

TEST(RemoteValueResolverResolve, ValuesFromEachSource) {
  Recorder recorder;
  // The values carry blanks and line ends on purpose: " vols\n" has to arrive as "vols". The
  // region is set in the environment as well, but it is no credential field, so its value must
  // come from the prompt.
  recorder.arguments = {{"bucket", " vols\n"}, {"secret_access_key", "  s3cr3t "}, {"endpoint", ""}};
  recorder.environment = {{"CLOUDFLARE_R2_ACCESS_KEY_ID", " AKIA "}, {"CLOUDFLARE_R2_REGION", "ignored"}};
  recorder.answers = {"\t auto \n"};

  const auto values = recorder.resolver().resolve(kResolverDescriptor);
  // The kind of a field decides where its value goes: secret fields land in `secrets`, the others
  // in `fieldValues`. Optional fields without a value still get an entry, with empty text.
  EXPECT_EQ(values.fieldValues, (Values{{"bucket", "vols"}, {"region", "auto"}, {"endpoint", ""}}));
  EXPECT_EQ(values.secrets, (Values{{"access_key_id", "AKIA"}, {"secret_access_key", "s3cr3t"}, {"session_token", ""}}));
  // Only the credential pair without a command-line value is looked up in the environment.
  EXPECT_EQ(recorder.environmentAsked, std::vector<std::string>{"CLOUDFLARE_R2_ACCESS_KEY_ID"});
  // Only a required field without a value is asked for, its label without " (optional)".
  EXPECT_EQ(recorder.prompts, (std::vector<std::pair<std::string, bool>>{{"Region: ", false}}));
}

TEST(RemoteValueResolverResolve, SecretFieldsArePromptedHidden) {
  Recorder recorder;
  // Neither credential has an argument or a variable here, so both fall through to the prompt, in
  // the order of the descriptor.
  recorder.arguments = {{"bucket", "vols"}, {"region", "auto"}};
  recorder.answers = {"AKIA", "secret"};
  const auto values = recorder.resolver().resolve(kResolverDescriptor);
  EXPECT_EQ(recorder.prompts,
            (std::vector<std::pair<std::string, bool>>{{"Access key ID: ", true}, {"Secret access key: ", true}}));
  EXPECT_EQ(values.secrets.at("access_key_id"), "AKIA");
  EXPECT_EQ(values.secrets.at("session_token"), "");
}

TEST(RemoteValueResolverResolve, ARequiredFieldWithoutAnswerFailsAndStops) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;
  };
  // An answer of blanks counts as empty, and so does no answer at all.
  for (const auto& c : std::vector<Case>{{.name = "blanks", .answers = {"  \n\t"}},
                                         {.name = "no answer", .answers = {}},
                                         {.name = "empty", .answers = {""}}}) {
    // No arguments are set, so the first required field, the bucket, is already the one that
    // fails.
    Recorder recorder;
    recorder.answers = c.answers;
    try {
      (void)recorder.resolver().resolve(kResolverDescriptor);
      // Reached only when resolve returns normally; without it, a missing exception would go
      // unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RemoteValueResolverError& error) {
      EXPECT_EQ(error.key(), "bucket") << c.name;
      EXPECT_EQ(error.errorDescription(), "missing required value for 'bucket'");
      EXPECT_STREQ(error.what(), "missing required value for 'bucket'");
      EXPECT_EQ(error.caseName(), "requiredFieldMissing");
    }
    EXPECT_EQ(recorder.prompts.size(), 1u) << c.name << ": the fields after it are not asked for";
  }
}

TEST(RemoteValueResolverResolve, AnEmptyCommandLineValueCountsAsGiven) {
  Recorder recorder;
  // Empty text on the command line ends the search for that field, even a required one: the access
  // key stays empty although the environment holds a value. An empty answer to a prompt, by
  // contrast, is an error.
  recorder.arguments = {{"bucket", ""}, {"access_key_id", ""}, {"secret_access_key", "s"}, {"region", "auto"}};
  recorder.environment = {{"CLOUDFLARE_R2_ACCESS_KEY_ID", "from-environment"}};
  const auto values = recorder.resolver().resolve(kResolverDescriptor);
  EXPECT_EQ(values.fieldValues.at("bucket"), "");
  EXPECT_EQ(values.secrets.at("access_key_id"), "");
  EXPECT_TRUE(recorder.prompts.empty());
  EXPECT_TRUE(recorder.environmentAsked.empty());
}

TEST(RemoteValueResolverResolve, ALaterFieldWithTheSameKeyWins) {
  // The same key stands in both lists. Values are kept by key and the required list comes first,
  // so the optional copy is the last to write.
  const Descriptor twice{"x", "X", "X", {}, {Field{"bucket", Kind::text, "Bucket", std::nullopt}},
                         {Field{"bucket", Kind::text, "Bucket (optional)", std::nullopt}}};
  Recorder recorder;
  recorder.answers = {"first"};
  // The optional copy gets no value and is not asked for: the empty text replaces the answer.
  EXPECT_EQ(recorder.resolver().resolve(twice).fieldValues, (Values{{"bucket", ""}}));
}

}  // namespace
}  // namespace tolvane::frontend
