/*
 * Writes namespaces, hosts and ManifestUri values as JSON and reads a ManifestUri back. Namespaces
 * and hosts are written as their strings and read back through their own parsers, so text that
 * fails to parse becomes a reader error message. The record is built once and lists each field
 * with its reader.
 */
#include "uri/json.hpp"
#include "uri/host_parser.hpp"

namespace zelto::uri {

json::Value to_json(const Namespace& ns) { return json::Value(ns.to_string()); }

json::Value to_json(const Host& host) { return json::Value(host.to_string()); }

// An absent catalog is written as JSON null rather than being omitted.
json::Value catalog_to_json(const std::optional<Host>& catalog) {
  return catalog ? to_json(*catalog) : json::Value(nullptr);
}

json::Value to_json(const ManifestUri& uri) {
  json::Value out = json::Value::object();
  out["catalog"] = catalog_to_json(uri.catalog);
  out["bucket"] = uri.bucket;
  out["namespace"] = to_json(uri.namespace_);
  out["hash"] = uri.hash;
  return out;
}

std::expected<Namespace, std::string> namespace_from_key(std::string_view key) {
  auto ns = Namespace::parse(key);
  // The parser's message is appended to a fixed prefix.
  if (!ns) return std::unexpected("Failed parse namespace " + ns.error().message());
  return std::move(*ns);
}

json::ValueReader<Namespace> namespace_reader() {
  return json::string_as<Namespace>("a string prefix and a string name divided with /", namespace_from_key);
}

json::ValueReader<Host> host_reader() {
  // Host text goes through the special-URL host parser, so "EXAMPLE.com" is lowercased, and
  // "0x7f.1" ends in a number and is read as an IPv4 address.
  return json::string_as<Host>("a string", [](std::string_view text) -> std::expected<Host, std::string> {
    auto host = host_from_text(text);
    if (!host) return std::unexpected(host.error().message());
    return std::move(*host);
  });
}

json::ValueReader<std::optional<Host>> catalog_reader() { return json::optional(host_reader()); }

const json::Record<ManifestUri>& manifest_uri_record() {
  // The static local is built on the first call and shared afterwards; only "catalog" may be
  // missing from the input.
  static const auto record = json::Record<ManifestUri>("ManifestUri")
                                 .optional("catalog", &ManifestUri::catalog, catalog_reader())
                                 .required("bucket", &ManifestUri::bucket, json::string())
                                 .required("namespace", &ManifestUri::namespace_, namespace_reader())
                                 .required("hash", &ManifestUri::hash, json::string());
  return record;
}

// The whole ManifestUri is read from raw JSON bytes through the shared record.
Result<ManifestUri> manifest_uri_from_json(std::string_view bytes) { return manifest_uri_record().from_slice(bytes); }

}  // namespace zelto::uri
