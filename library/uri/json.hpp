#pragma once
// JSON forms of namespaces, hosts and manifest URIs (the reading rules of the library's files).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/host.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "uri/host_parser.hpp"
#include "uri/package.hpp"

namespace zelto::uri {

// A namespace is a JSON string of its text form, also as the key of a JSON object.
json::Value to_json(const Namespace& ns);
// A host is a JSON string of its text form.
json::Value to_json(const Host& host);
// The "catalog" member of a manifest URI: null when absent, else the host's text.
json::Value catalog_to_json(const std::optional<Host>& catalog);
// {"catalog": null or "host", "bucket": "...", "namespace": "prefix/name", "hash": "..."}, in this order.
json::Value to_json(const ManifestUri& uri);

// A JSON string parsed with Namespace::parse. Other JSON values: "invalid type: ..., expected a
// string prefix and a string name divided with /"; a refused text: "Failed parse namespace " and the
// library error's message ("... Invalid namespace: Failed to parse namespace").
json::ValueReader<Namespace> namespace_reader();
// The same conversion for an object key (the message of a refusal; the reader places it).
std::expected<Namespace, std::string> namespace_from_key(std::string_view key);
// A JSON string parsed with Host::parse; a refused text gives the library error's message alone
// ("Invalid host: empty host").
json::ValueReader<Host> host_reader();
// JSON null is no catalog; a string is read as a host.
json::ValueReader<std::optional<Host>> catalog_reader();

// The manifest URI record: an object (members in any order, unknown ones skipped; "catalog"
// absent or null: none; "bucket", "namespace", "hash" required in this order) or an array of the
// four values catalog, bucket, namespace, hash. Named "struct ManifestUri" in the reader's texts.
const json::Record<ManifestUri>& manifest_uri_record();
// One whole JSON text read as a manifest URI; failures are kind Json.
Result<ManifestUri> manifest_uri_from_json(std::string_view bytes);

}  // namespace zelto::uri
