// A call's arguments on any body (JSON, else the raw bytes, as the call channel hands them on): each
// argument kind takes exactly the values of its kind under its key, gives them back unchanged (a
// text written as JSON reads back to itself), and rejects everything else with the call's text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/args.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"
#include "support/fuzz_input.hpp"

using namespace zelto;
using desk::commands::Args;

namespace {

constexpr std::string_view kCommand = "package_commit";

const json::Value* under(const desk::CommandCall& call, const std::string& key) {
  const auto* object = std::get_if<json::Value>(&call.args);
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

void check_rejection(const std::string& text, const std::string& key) {
  if (!text.starts_with("invalid args `" + key + "` for command `" + std::string(kCommand) + "`: ")) std::abort();
}

void check_text_reads_back(const std::string& text) {
  std::string written;
  json::append_string(written, text);
  auto read = json::parse(written);
  if (!read || !read->is_string() || read->get<std::string>() != text) std::abort();
}

void check_key(const desk::CommandCall& call, const std::string& key) {
  const Args args(call);
  const json::Value* value = under(call, key);

  auto text = args.text(key);
  if (text.has_value() != (value != nullptr && value->is_string())) std::abort();
  if (text) {
    if (*text != value->get<std::string>()) std::abort();
    check_text_reads_back(*text);
  } else {
    check_rejection(text.error(), key);
  }

  auto optional = args.optional_text(key);
  const bool raw = std::holds_alternative<std::string>(call.args);
  const bool absent = value == nullptr || value->is_null();
  if (optional.has_value() != (!raw && (absent || value->is_string()))) std::abort();
  if (optional && optional->has_value() != !absent) std::abort();
  if (!optional) check_rejection(optional.error(), key);

  auto list = args.text_list(key);
  bool all_texts = value != nullptr && value->is_array();
  if (all_texts) {
    for (const auto& element : *value) all_texts = all_texts && element.is_string();
  }
  if (list.has_value() != all_texts) std::abort();
  if (list) {
    if (list->size() != value->size()) std::abort();
    for (std::size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i] != (*value)[i].get<std::string>()) std::abort();
    }
  } else {
    check_rejection(list.error(), key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::input_text(data, size);
  desk::CommandCall call;
  call.command = std::string(kCommand);
  if (auto parsed = json::parse(body)) {
    call.args = std::move(*parsed);
  } else {
    call.args = std::string(body);
  }
  std::vector<std::string> keys{"namespace", "message", "metadata", "workflow", "paths", "uri", ""};
  if (const auto* object = std::get_if<json::Value>(&call.args); object != nullptr && object->is_object()) {
    for (const auto& [key, value] : object->items()) keys.push_back(key);
  }
  for (const auto& key : keys) check_key(call, key);
  if (Args(call).state<int>("m")) std::abort();  // a call without a registry holds no state
  return 0;
}
