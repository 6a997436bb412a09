#pragma once
// Node's built-in WHATWG URL as the independent side of URL tests (tests/uri/url_oracle.mjs).
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "uri/url.hpp"

namespace zelto::testing {

// The URL parts that Node and our parser are compared on; a failure compares equal to a failure.
struct UrlOutcome {
  bool ok = false;
  std::string href, host, pathname, search, hash;
  bool operator==(const UrlOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const UrlOutcome& o);

// The same parts of a URL of ours, as Node names them ("host" with the port, "search" and "hash"
// with their sign, empty when absent or empty).
inline UrlOutcome url_outcome(const uri::Url& url) {
  UrlOutcome o;
  o.ok = true;
  o.href = url.href();
  o.host = std::string(url.host_str().value_or(""));
  if (url.port()) o.host += ":" + std::to_string(*url.port());
  o.pathname = url.path();
  if (url.query() && !url.query()->empty()) o.search = "?" + std::string(*url.query());
  if (url.fragment() && !url.fragment()->empty()) o.hash = "#" + std::string(*url.fragment());
  return o;
}

struct UrlCase {
  UrlCase(std::string input, std::optional<std::string> base = std::nullopt,
          std::optional<std::string> pathname = std::nullopt, std::optional<std::string> hash = std::nullopt)
      : input(std::move(input)), base(std::move(base)), pathname(std::move(pathname)), hash(std::move(hash)) {}
  std::string input;
  std::optional<std::string> base;
  // Applied in this order after parsing, through Node's setters.
  std::optional<std::string> pathname;
  std::optional<std::string> hash;
};

// The node executable on PATH; none when it is not installed (tests then skip).
std::optional<std::string> find_node();

// Each case through Node, in order. An input that is not UTF-8 goes to Node decoded as a browser
// decodes bytes (maximal ill-formed subsequences as U+FFFD). Empty when Node cannot be run.
std::vector<UrlOutcome> node_url_outcomes(const std::vector<UrlCase>& cases);

}  // namespace zelto::testing
