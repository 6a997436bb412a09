/*
 * Loads AWS credentials from a container credentials endpoint and decides which full URIs may
 * receive that request. load builds the URL from one of the two URI variables, takes the
 * authorization token from a file or a variable, then sends one GET with a 2 s connect and 5 s
 * total limit and parses the JSON body. container_full_uri_allowed judges a URL by slicing out its
 * scheme and host as plain text.
 */
#include "aws/container_source.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/log.hpp"

namespace zelto::aws {
namespace {

bool is_loopback_ipv4(std::string_view host) {
  // Dotted quad whose first part is 127.
  int parts = 0;
  std::size_t start = 0;
  // After the last part start becomes size()+1, which ends the loop; a trailing dot leaves start
  // equal to size() and yields one more, empty part.
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255 || (parts == 0 && v != 127)) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool container_full_uri_allowed(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme = ascii_lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user part is refused outright, so the text before any port is what gets compared as the
  // host.
  if (authority.find('@') != std::string_view::npos || authority.empty()) return false;
  // Any https URL passes whatever its host; plain http only for the hosts below, compared in lower
  // case.
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host;
  // A bracketed IPv6 literal drops its brackets and any port: "[::1]:8080" gives "::1".
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = ascii_lower(authority.substr(1, close - 1));
  } else {
    host = ascii_lower(authority.substr(0, authority.find(':')));
  }
  return host == "localhost" || host == "::1" || host == "169.254.170.2" || host == "169.254.170.23" ||
         host == "fd00:ec2::23" || is_loopback_ipv4(host);
}

Result<SourceOutcome> ContainerSource::load(const SourceContext& ctx) const {
  auto relative = ctx.env.get_nonempty("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  auto full = ctx.env.get_nonempty("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (!relative && !full) {
    return SourceOutcome::skipped("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI are not set");
  }
  std::string url;
  if (relative) {
    // Always a path below the agent's address: a value such as "@host/" must not become a host.
    url = ctx.endpoints.container_base + (relative->front() == '/' ? "" : "/") + *relative;
  } else {
    if (!container_full_uri_allowed(*full)) {
      return fail(source_failure(fmt::format(
          "AWS_CONTAINER_CREDENTIALS_FULL_URI must use https or name a loopback or container host, not {}", *full)));
    }
    url = *full;
  }

  std::optional<std::string> token;
  if (auto token_file = ctx.env.get_nonempty("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto path = expand_home(*token_file, ctx.env);
    auto text = ctx.files.read(path);
    if (!text) {
      return fail(source_failure(fmt::format("the container authorization token file {} cannot be read: {}",
                                             path.string(), reason_of(text.error()))));
    }
    if (!*text) {
      return fail(source_failure(
          fmt::format("the container authorization token file {} does not exist", path.string())));
    }
    // The file is read on every load; trailing CR and LF are trimmed, but a break inside the token
    // still fails below.
    token = std::move(**text);
    while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
  } else {
    // The variable is taken untrimmed, so a value ending in a line break fails the check below.
    token = ctx.env.get_nonempty("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  if (token && token->find_first_of("\r\n") != std::string::npos) {
    return fail(source_failure("the container authorization token holds a line break"));
  }

  http::Request request;
  request.method = http::Method::Get;
  request.url = url;
  request.headers.append("Accept", "application/json");
  if (token) request.headers.append("Authorization", *token);
  request.connect_timeout = std::chrono::seconds(2);
  request.total_timeout = std::chrono::seconds(5);
  log::debug(kLogTarget, "⏳ Requesting container credentials from {}", url);
  auto reply = ctx.http.send(request);
  if (!reply) return fail(source_failure(fmt::format("the container endpoint failed: {}", reason_of(reply.error()))));
  // Any reply outside 200 to 299 fails with its status; a 2xx body that is not credentials JSON
  // fails in the parser.
  if (reply->status < 200 || reply->status > 299) {
    return fail(source_failure(
        fmt::format("the container endpoint {} answered {}", url, http::status_text(reply->status))));
  }
  auto c = ZELTO_TRY(parse_json_credentials(reply->body, fmt::format("the reply of the container endpoint {}", url),
                                            std::string(kContainerProvider)));
  return SourceOutcome::loaded(std::move(c));
}

}  // namespace zelto::aws
