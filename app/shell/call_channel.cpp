/*
 * Answers the messages of the page's call channel. route_call sends the reserved shell name to the
 * shell route, and every other name, wrapped with a ReplyResponder, to the command route.
 * ChannelReply keeps only the first answer and carries it to the main loop when it comes from a
 * worker. There it resolves the page's call with the answer's JSON, or rejects it with the failure
 * text, and then runs the on_sent hook. The WebKit reply and context references are taken at
 * construction and dropped on the main loop.
 */
#include "app/shell/call_channel.hpp"

#include <fmt/format.h>

#include "app/shell/main_loop.hpp"
#include "app/startup/capability.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace zelto::desk::shell {

// The text goes through the JSON string writer, so that deliver can parse it back into the same
// text.
Answer failure_answer(const std::string& text) {
  std::string json;
  json::append_string(json, text);
  return {false, std::move(json)};
}

ChannelReply::ChannelReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

ChannelReply::~ChannelReply() {
  auto* reply = reply_;
  auto* context = context_;
  auto release = [reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  // The last owner may be a worker thread, so the unrefs are then queued for the main loop
  // instead.
  if (on_main_thread()) {
    release();
  } else {
    run_on_main(release);
  }
}

void ChannelReply::answer(Answer answer) {
  // The exchange lets only the first caller through, even when threads race; every later answer or
  // reject is dropped.
  if (answered_.exchange(true)) return;
  if (on_main_thread()) {
    send(answer);
    return;
  }
  // The reply object stays alive until the main loop has sent the answer.
  run_on_main([self = shared_from_this(), answer = std::move(answer)] { self->send(answer); });
}

void ChannelReply::reject(const std::string& text) { answer(failure_answer(text)); }

void ChannelReply::send(const Answer& answer) {
  deliver(answer);
  if (on_sent_) on_sent_();
}

void ChannelReply::deliver(const Answer& answer) {
  if (answer.ok) {
    JSCValue* value = jsc_value_new_from_json(context_, answer.json.c_str());
    // Answer JSON that the context cannot parse becomes a rejection instead of a value.
    if (value != nullptr) {
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
      return;
    }
    webkit_script_message_reply_return_error_message(reply_, "the answer is not valid JSON");
    return;
  }
  // Failures carry a JSON value, a text here: the page's call is rejected with that text.
  auto parsed = json::parse(answer.json);
  // A failure whose JSON is not a string is shown as its raw JSON text.
  const std::string text = parsed && parsed->is_string() ? parsed->get<std::string>() : answer.json;
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
}

void route_call(const CallRoutes& routes, std::string cmd, json::Value args, std::shared_ptr<ChannelReply> reply) {
  if (cmd == startup::kShellCallName) {
    reply->answer(routes.shell ? routes.shell(args) : failure_answer("shell commands are not available"));
    return;
  }
  CommandCall call;
  call.command = cmd;
  // Arguments that are a bare text travel as the raw bytes of a body that is not a JSON object.
  if (args.is_string()) {
    call.args = args.get<std::string>();
  } else {
    call.args = std::move(args);
  }
  call.state = routes.state;
  call.responder = std::make_unique<ReplyResponder>(reply, cmd);
  if (!routes.commands || !routes.commands(std::move(call))) reply->reject(fmt::format("Command {} not found", cmd));
}

ReplyResponder::~ReplyResponder() {
  if (reply_->answered()) return;
  run_on_main([reply = reply_, text = fmt::format("Command {} ended without an answer", command_)] {
    reply->reject(text);
  });
}

}  // namespace zelto::desk::shell
