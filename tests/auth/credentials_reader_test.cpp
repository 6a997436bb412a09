/*
 * Checks read_credentials, which takes a storage, an auth folder and a clock and yields an error,
 * an empty result, or the credentials from that folder's credentials.json. The fixture pairs real
 * disk storage with a temporary folder, a clock the tests can move, and a log capture that records
 * each event of the storage target. FaultyStorage takes the place of disk storage where a read or
 * metadata call must fail. The tests cover a missing file, the strict expiry comparison, offsets,
 * extra keys, malformed content, a folder in the file's place and failed reads, and several of
 * them check that no key, secret or token reaches any text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "faulty_storage.hpp"
#include "auth/credentials_reader.hpp"
#include "json/rfc3339.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace zelto::auth {
namespace {

namespace fs = std::filesystem;
using testing::FaultyStorage;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;

// The log target the reader's events are filed under; log.messages(kTarget) keeps only these, so
// other modules' events never affect the expected lists.
constexpr std::string_view kTarget = "zelto_core::io::storage::auth";
// Three distinct values for the key, secret and token fields, so any log message, error message or
// debug form can be searched for each of them.
const std::string kSecrets[] = {"AKIAEXAMPLEKEY", "wJiejBTlvKCXP/J8GAMUQ", "FwoGZXIvYXdzEJr"};

// Dereferences the parse result without a check, so it may only be given well-formed strict RFC
// 3339 text, as every call here does.
UtcTime at(std::string_view text) { return *json::parse_rfc3339_strict(text); }

// extra is pasted verbatim before expires_at, so it must end with a comma or be empty, or the
// record stops being valid JSON.
std::string credentials_json(std::string_view expires_at, std::string_view extra = "") {
  return std::string(R"({"access_key":")") + kSecrets[0] + R"(","secret_key":")" + kSecrets[1] +
         R"(","token":")" + kSecrets[2] + R"(",)" + std::string(extra) + R"("expires_at":")" +
         std::string(expires_at) + "\"}";
}

// Members are initialized in declaration order: auth_dir is built from dir, so dir must stay
// declared above it.
class CredentialsReader : public ::testing::Test {
 protected:
  TempDir dir;
  storage::DiskStorage disk;
  fs::path auth_dir = dir / ".auth/catalog.example.com";
  FixedClock clock{at("2025-04-11T10:20:30Z")};
  LogCapture log;

  void put(std::string_view text) { write_text(auth_dir / "credentials.json", text); }
  // The path is simply wrapped in double quotes here, which matches the event only for paths with
  // no backslash or quote; the last test shows backslashes get doubled.
  std::string reading_event() const {
    return "⏳ Reading credentials from \"" + (auth_dir / "credentials.json").string() + "\"";
  }
  // No event of the module carries a key, secret or token.
  void expect_no_secret_logged() const {
    for (const auto& record : log.records()) {
      for (const auto& secret : kSecrets) EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
};

// A missing file is a success holding nothing, not an error; the exact list shows the reader logs
// only the debug reading event and then the warning.
TEST_F(CredentialsReader, NoFileIsNoneWithAWarning) {
  auto r = read_credentials(disk, auth_dir, clock);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{reading_event(), "No credentials file found"}));
  EXPECT_TRUE(log.contains(log::Level::Debug, kTarget, reading_event()));
  EXPECT_TRUE(log.contains(log::Level::Warn, kTarget, "No credentials file found"));
}

// An expiry equal to the clock counts as expired, while a clock one nanosecond earlier accepts the
// same file, so validity needs now < expires_at.
TEST_F(CredentialsReader, ValidOnlyWhenTheExpiryIsStrictlyLater) {
  put(credentials_json("2025-04-11T10:20:30Z"));
  auto equal = read_credentials(disk, auth_dir, clock);
  ASSERT_TRUE(equal);
  EXPECT_FALSE(*equal);
  EXPECT_TRUE(log.contains(log::Level::Warn, kTarget, "❌ Credentials have expired"));
  // Reported again on the next call; the file stays.
  log.clear();
  // Expiry still returns success with nothing, logs the warning on each call, and never deletes
  // the file.
  ASSERT_TRUE(read_credentials(disk, auth_dir, clock));
  EXPECT_TRUE(log.contains(log::Level::Warn, kTarget, "❌ Credentials have expired"));
  EXPECT_TRUE(fs::exists(auth_dir / "credentials.json"));

  log.clear();
  clock.set(at("2025-04-11T10:20:29.999999999Z"));
  auto valid = read_credentials(disk, auth_dir, clock);
  ASSERT_TRUE(valid);
  ASSERT_TRUE(*valid);
  EXPECT_EQ((*valid)->access_key, kSecrets[0]);
  EXPECT_EQ((*valid)->secret_key, kSecrets[1]);
  EXPECT_EQ((*valid)->token, kSecrets[2]);
  EXPECT_EQ((*valid)->expires_at, at("2025-04-11T10:20:30Z"));
  // A valid read logs exactly two events, and neither event quotes any field of the record.
  EXPECT_EQ(log.messages(kTarget),
            (std::vector<std::string>{reading_event(), "✔️ Successfully read valid credentials"}));
  EXPECT_TRUE(log.contains(log::Level::Debug, kTarget, "✔️ Successfully read valid credentials"));
  expect_no_secret_logged();
}

// +02:00 is shifted back two hours to the same UTC instant; moving the clock onto that instant
// turns the record expired, so instants are compared, not text.
TEST_F(CredentialsReader, AnOffsetIsComparedAsTheUtcInstant) {
  put(credentials_json("2025-04-11T12:20:31+02:00"));  // 10:20:31Z
  auto r = read_credentials(disk, auth_dir, clock);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->expires_at, at("2025-04-11T10:20:31Z"));
  clock.set(at("2025-04-11T10:20:31Z"));
  EXPECT_FALSE(*read_credentials(disk, auth_dir, clock));
}

// Unknown keys, nested objects and arrays included, are skipped rather than refused.
TEST_F(CredentialsReader, ExtraKeysAreIgnored) {
  put(credentials_json("2030-01-01T00:00:00Z", R"("region":"eu-west-1","nested":{"a":[1]},)"));
  auto r = read_credentials(disk, auth_dir, clock);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->token, kSecrets[2]);
}

// Each decoding failure is a Json error whose message gives line and column; for a bare string the
// found value is shown as <withheld>, so a secret in the wrong place is never repeated.
TEST_F(CredentialsReader, ContentThatIsNoCredentialsRecordIsJson) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "JSON error: EOF while parsing a value at line 1 column 0"},
      {R"({"access_key":"a","secret_key":"s"})", "JSON error: missing field `token` at line 1 column 35"},
      {credentials_json("2030-01-01T00:00:00Z") + " {}", "JSON error: trailing characters at line 1 column 132"},
      {"\"" + kSecrets[1] + "\"",
       "JSON error: invalid type: string \"<withheld>\", expected struct Credentials at line 1 column 23"},
  };
  for (const auto& [content, message] : cases) {
    SCOPED_TRACE(content);
    put(content);
    auto r = read_credentials(disk, auth_dir, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Json);
    EXPECT_EQ(r.error().message(), message);
    for (const auto& secret : kSecrets) {
      EXPECT_EQ(r.error().message().find(secret), std::string::npos);
      EXPECT_EQ(r.error().debug().find(secret), std::string::npos) << r.error().debug();
    }
  }
  // After the loop the file still holds the last case, the bare string, so this pins its whole
  // debug form with the marker in place of the value.
  EXPECT_EQ(read_credentials(disk, auth_dir, clock).error().debug(),
            "Json(Error(\"invalid type: string \\\"<withheld>\\\", expected struct Credentials\", line: 1, "
            "column: 23))");
  expect_no_secret_logged();
}

// A directory at the file's path is not treated as a missing file: the open or read fails and
// comes back as Io with EISDIR.
TEST_F(CredentialsReader, AFolderOfThatNameIsIo) {
  fs::create_directories(auth_dir / "credentials.json");
  auto r = read_credentials(disk, auth_dir, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(r.error().os_error(), EISDIR);
}

TEST_F(CredentialsReader, AFailedReadIsReturnedUnchanged) {
  put(credentials_json("2030-01-01T00:00:00Z"));
  FaultyStorage storage;
  // Only the first Read fails, with EACCES, and read_credentials returns that error unchanged
  // instead of wrapping it.
  storage.fail_nth(storage::Op::Read, 1, {}, Error::io_errno(EACCES));
  auto r = read_credentials(storage, auth_dir, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error(), EACCES);
  // Unreadable metadata counts as no file.
  FaultyStorage no_metadata;
  // Every metadata call fails from the first one on; the reader treats this like a missing file
  // and returns success with nothing.
  no_metadata.fail_from(storage::Op::Metadata, 1);
  auto none = read_credentials(no_metadata, auth_dir, clock);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The reader never writes, renames or removes.
  for (const auto& call : storage.calls()) {
    EXPECT_TRUE(call.op == storage::Op::Metadata || call.op == storage::Op::OpenFile || call.op == storage::Op::Read)
        << op_name(call.op);
  }
}

// The folder does not exist, so the read succeeds with nothing; the point is the event, where each
// backslash of the path is doubled as in a debug-quoted string.
TEST_F(CredentialsReader, TheEventDoublesBackslashesInThePath) {
  const fs::path odd = dir / "a\\b";
  ASSERT_TRUE(read_credentials(disk, odd, clock));
  EXPECT_TRUE(log.contains(log::Level::Debug, kTarget,
                           "⏳ Reading credentials from \"" + dir.path().string() + "/a\\\\b/credentials.json\""));
}

}  // namespace
}  // namespace zelto::auth
