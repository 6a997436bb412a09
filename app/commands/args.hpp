#pragma once
// Decoding the arguments of one call, by key, with the texts that reject a call.
//
//   text           a JSON string under the key; required
//   optional text  a JSON string, or none for a missing key or null
//   list of texts  a JSON array of strings; required (an empty array is an empty list)
//   shared state   looked up by type in the call's registry, never in the JSON object
//
// Keys are compared exactly; keys that no argument asks for are ignored.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/call.hpp"

namespace zelto::desk::commands {

// What a body gives back: its answer text, or the text with which the call is rejected.
template <class T>
using Outcome = std::expected<T, std::string>;
using CommandResult = Outcome<std::string>;

class Args {
 public:
  explicit Args(const CommandCall& call) : call_(call) {}

  Outcome<std::string> text(std::string_view key) const;
  Outcome<std::optional<std::string>> optional_text(std::string_view key) const;
  Outcome<std::vector<std::string>> text_list(std::string_view key) const;

  template <class T>
  Outcome<T*> state(std::string_view key) const {
    T* value = call_.state ? call_.state->get<T>() : nullptr;
    if (!value) return std::unexpected(state_missing(key));
    return value;
  }

 private:
  // "invalid args `<key>` for command `<command>`: <why>"
  std::string invalid(std::string_view key, std::string_view why) const;
  std::string state_missing(std::string_view key) const;
  // The value under the key, or the rejection for raw bytes and a missing key.
  Outcome<const json::Value*> lookup(std::string_view key, bool required) const;

  const CommandCall& call_;
};

// How the JSON reader names a value that has the wrong type: `integer `5``, `string "a"`, `null`,
// `sequence`, `map`, ...
std::string unexpected_value(const json::Value& value);

}  // namespace zelto::desk::commands
