// The credentials record of the container endpoint and the instance metadata on any bytes: a reply
// gives credentials that, written back as such a record, read back the same, or fails with one of
// the reader's own texts, so that no byte of the reply (which holds the secret) reaches a failure.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "aws/source.hpp"
#include "json/rfc3339.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "support/fuzz_input.hpp"

using namespace zelto;

namespace {

constexpr std::string_view kWhat = "the reply of the endpoint";

std::string failure_of(std::string_view body) {
  auto read = aws::parse_json_credentials(body, kWhat, "Fuzz");
  if (read) std::abort();
  return read.error().message();
}

// Every failure text the reader has.
const std::set<std::string>& failure_texts() {
  static const std::set<std::string> texts{
      failure_of("[]"),
      failure_of("{}"),
      failure_of(R"({"AccessKeyId":"AKID"})"),
      failure_of(R"({"AccessKeyId":"AKID","SecretAccessKey":"s","Expiration":"soon"})"),
  };
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::input_text(data, size);
  auto read = aws::parse_json_credentials(body, kWhat, "Fuzz");
  if (!read) {
    if (!failure_texts().contains(read.error().message())) std::abort();
    return 0;
  }
  if (read->access_key_id.empty() || read->secret_access_key.empty() || read->provider_name != "Fuzz") std::abort();
  if (read->session_token && read->session_token->empty()) std::abort();

  json::Value record = json::Value::object();
  record["AccessKeyId"] = read->access_key_id;
  record["SecretAccessKey"] = read->secret_access_key;
  if (read->session_token) record["Token"] = *read->session_token;
  if (read->expiry) {
    const std::string expiration = json::format_rfc3339(*read->expiry);
    // An offset can move a four-digit year out of the written form's range; such a time has no
    // strict form to come back from.
    if (expiration.size() < 5 || expiration[4] != '-') return 0;
    record["Expiration"] = expiration;
  }
  auto written = json::to_compact(record);
  if (!written) return 0;  // a text that is not UTF-8 has no JSON form
  auto again = aws::parse_json_credentials(*written, kWhat, "Fuzz");
  if (!again || !again->same_identity(*read)) std::abort();
  return 0;
}
