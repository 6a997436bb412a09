/*
 * Loads AWS credentials from the instance metadata service in three requests: a PUT for a session
 * token, a GET listing the instance's role, and a GET of that role's credentials, each carrying
 * the token. imds_config settles the endpoint, timeout and attempt count from the environment and
 * the selected profile before any request. Every request goes through request_with_attempts, which
 * applies the timeout, turns off redirects and repeats on transport failures and 5xx replies. Off
 * an instance, the default endpoint's silence makes the source pass over quietly, while an
 * explicitly named endpoint turns the same silence into a failure.
 */
#include "aws/imds_source.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/log.hpp"
#include "json/reader.hpp"

namespace zelto::aws {
namespace {

constexpr std::string_view kTokenPath = "/latest/api/token";
constexpr std::string_view kRolesPath = "/latest/meta-data/iam/security-credentials/";

struct ImdsConfig {
  std::string endpoint;
  bool configured = false;  // named by a variable or the profile
  std::chrono::milliseconds timeout{1000};
  int attempts = 1;
};

// Length 1 to 128 from an ASCII set: "my-role" passes, "my role" fails on the space.
bool valid_role_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("+=,.@_-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

Result<ImdsConfig> imds_config(const SourceContext& ctx) {
  ImdsConfig cfg;
  const ProfileSection* profile = ctx.selected_profile();
  auto endpoint = ctx.env.get_nonempty("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  // The variable wins over the profile's setting; the mode is consulted only when neither names an
  // endpoint.
  if (!endpoint && profile) endpoint = profile->get("ec2_metadata_service_endpoint");
  if (endpoint) {
    cfg.endpoint = *endpoint;
    cfg.configured = true;
  } else {
    auto mode = ctx.env.get_nonempty("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
    if (!mode && profile) mode = profile->get("ec2_metadata_service_endpoint_mode");
    if (mode && *mode != "IPv4" && *mode != "IPv6") {
      return fail(source_failure(fmt::format("the metadata endpoint mode must be IPv4 or IPv6, not {}", *mode)));
    }
    cfg.endpoint = mode && *mode == "IPv6" ? ctx.endpoints.imds_ipv6 : ctx.endpoints.imds_ipv4;
  }
  while (!cfg.endpoint.empty() && cfg.endpoint.back() == '/') cfg.endpoint.pop_back();

  auto number = [&](const char* var, double low, double high) -> Result<std::optional<double>> {
    auto v = ctx.env.get_nonempty(var);
    if (!v) return std::optional<double>();
    double d = 0;
    // The whole text must parse as a number within range: "0.5" passes, "0.5s" fails on its
    // leftover text and "0" on the lower bound.
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), d);
    if (ec != std::errc() || end != v->data() + v->size() || d < low || d > high) {
      return fail(source_failure(fmt::format("{} must be a number from {} to {}, not {}", var, low, high, *v)));
    }
    return std::optional<double>(d);
  };
  if (auto t = ZELTO_TRY(number("AWS_METADATA_SERVICE_TIMEOUT", 0.001, 3600))) {
    // Seconds become whole milliseconds, truncating: 0.0015 gives 1 ms, 2.5 gives 2500 ms.
    cfg.timeout = std::chrono::milliseconds(static_cast<long long>(*t * 1000));
  }
  // A fractional attempt count is truncated, so 2.7 gives 2 attempts.
  if (auto n = ZELTO_TRY(number("AWS_METADATA_SERVICE_NUM_ATTEMPTS", 1, 10))) cfg.attempts = static_cast<int>(*n);
  return cfg;
}

// One request, repeated up to the configured attempts while the transport fails or the
// service answers 5xx. A transport failure after the last attempt comes back as the error.
Result<http::Response> request_with_attempts(const SourceContext& ctx, const ImdsConfig& cfg, http::Request request) {
  request.connect_timeout = cfg.timeout;
  request.total_timeout = cfg.timeout;
  request.follow_redirects = false;
  // Replaced by the first attempt's result; it would only remain with no attempts at all.
  Result<http::Response> reply = fail(source_failure("no attempt"));
  for (int i = 0; i < cfg.attempts; ++i) {
    reply = ctx.http.send(request);
    // A reply below 500, 4xx included, ends the loop; a 5xx reply or a transport failure is
    // retried, and after the last attempt whatever it gave is returned for the caller's status
    // checks.
    if (reply && reply->status < 500) return reply;
  }
  return reply;
}

}  // namespace

Result<SourceOutcome> ImdsSource::load(const SourceContext& ctx) const {
  if (auto disabled = ctx.env.get_nonempty("AWS_EC2_METADATA_DISABLED"); disabled && is_true(*disabled)) {
    return SourceOutcome::skipped("AWS_EC2_METADATA_DISABLED is true");
  }
  ImdsConfig cfg = ZELTO_TRY(imds_config(ctx));

  http::Request token_request;
  token_request.method = http::Method::Put;
  token_request.url = cfg.endpoint + std::string(kTokenPath);
  token_request.headers.append("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  log::debug(kLogTarget, "⏳ Requesting an instance metadata token from {}", cfg.endpoint);
  auto token_reply = request_with_attempts(ctx, cfg, token_request);
  if (!token_reply) {
    // Only a transport failure counts as no service; a reply with a non-200 status fails even at
    // the default endpoint.
    if (!cfg.configured) return SourceOutcome::skipped(fmt::format("no instance metadata service answers at {}", cfg.endpoint));
    return fail(source_failure(fmt::format("the instance metadata service at {} failed: {}", cfg.endpoint,
                                           reason_of(token_reply.error()))));
  }
  if (token_reply->status != 200) {
    return fail(source_failure(fmt::format("the instance metadata token request to {} answered {}", cfg.endpoint,
                                           http::status_text(token_reply->status))));
  }
  // The token is sent back as a header, so trailing line breaks are trimmed and any other break,
  // or an empty token, fails.
  std::string token = token_reply->body;
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.empty() || token.find_first_of("\r\n") != std::string::npos) {
    return fail(source_failure(fmt::format("the instance metadata service at {} gave no usable token", cfg.endpoint)));
  }

  auto get = [&](const std::string& path) {
    http::Request r;
    r.method = http::Method::Get;
    r.url = cfg.endpoint + path;
    r.headers.append("X-aws-ec2-metadata-token", token);
    return request_with_attempts(ctx, cfg, std::move(r));
  };
  auto failed = [&](std::string_view what, const Error& e) {
    return source_failure(fmt::format("the instance metadata {} request to {} failed: {}", what, cfg.endpoint, reason_of(e)));
  };

  auto roles = get(std::string(kRolesPath));
  if (!roles) return fail(failed("role", roles.error()));
  // 404 means no role is attached; the source is passed over rather than failed.
  if (roles->status == 404) return SourceOutcome::skipped("the instance has no IAM role");
  if (roles->status != 200) {
    return fail(source_failure(fmt::format("the instance metadata role request to {} answered {}", cfg.endpoint,
                                           http::status_text(roles->status))));
  }
  std::string_view listing = roles->body;
  std::string_view role = listing.substr(0, listing.find_first_of("\r\n"));
  while (!role.empty() && role.back() == ' ') role.remove_suffix(1);
  if (role.empty()) return SourceOutcome::skipped("the instance has no IAM role");
  // The name becomes a path segment: only the characters of IAM role names.
  if (!valid_role_name(role)) {
    return fail(source_failure(fmt::format("the instance metadata service at {} named a role with unexpected characters",
                                           cfg.endpoint)));
  }

  auto creds = get(std::string(kRolesPath) + std::string(role));
  if (!creds) return fail(failed("credentials", creds.error()));
  if (creds->status != 200) {
    return fail(source_failure(fmt::format("the instance metadata credentials request to {} answered {}",
                                           cfg.endpoint, http::status_text(creds->status))));
  }
  auto value = json::parse(creds->body);
  // A body that parses as an object with a Code other than the string "Success" fails here; a body
  // that is not JSON, or has no Code, is left to the credentials parser.
  if (value && value->is_object()) {
    auto code = value->find("Code");
    if (code != value->end() && (!code->is_string() || code->get<std::string>() != "Success")) {
      std::string shown = code->is_string() ? printable_excerpt(code->get<std::string>()) : "not a string";
      return fail(source_failure(
          fmt::format("the instance metadata service at {} answered the credentials with Code {}", cfg.endpoint, shown)));
    }
  }
  auto c = ZELTO_TRY(parse_json_credentials(
      creds->body, fmt::format("the instance metadata credentials reply from {}", cfg.endpoint), std::string(kImdsProvider)));
  return SourceOutcome::loaded(std::move(c));
}

}  // namespace zelto::aws
