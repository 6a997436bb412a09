#pragma once
// The reply side of the page's call channel (the script message handler "zeltodesk"): each message is
// answered once, resolving the page's promise with the answer's JSON or rejecting it with the failure text.
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/call.hpp"
#include "json/value.hpp"

namespace zelto::desk::shell {

class ChannelReply : public std::enable_shared_from_this<ChannelReply> {
 public:
  // Main loop only (made through std::make_shared): keeps the reply and the JavaScript context its values are made in.
  ChannelReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~ChannelReply();
  ChannelReply(const ChannelReply&) = delete;
  ChannelReply& operator=(const ChannelReply&) = delete;

  // From any thread; the reply itself is sent on the main loop. Only the first answer counts.
  void answer(Answer answer);
  // Rejects with `text` unless answered already.
  void reject(const std::string& text);
  bool answered() const { return answered_.load(); }
  // Main loop only, before the answer: runs on the main loop right after the answer has gone to the page.
  void on_sent(std::function<void()> sent) { on_sent_ = std::move(sent); }

 private:
  void send(const Answer& answer);
  void deliver(const Answer& answer);
  std::atomic<bool> answered_{false};
  std::function<void()> on_sent_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The responder that a CommandCall carries. A call released without an answer is rejected, a turn of the
// main loop later, so that the channel's own rejection of an unknown command comes first.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(std::shared_ptr<ChannelReply> reply, std::string command)
      : reply_(std::move(reply)), command_(std::move(command)) {}
  ~ReplyResponder() override;
  void respond(Answer answer) override { reply_->answer(std::move(answer)); }

 private:
  std::shared_ptr<ChannelReply> reply_;
  std::string command_;
};

// Where one message of the channel goes: the reserved name to the shell's own commands (`shell`), every
// other name to the application's commands (`commands`, false when no command has the name: the call is
// then rejected with "Command <name> not found").
struct CallRoutes {
  std::function<Answer(const json::Value& args)> shell;
  std::function<bool(CommandCall&&)> commands;
  const StateRegistry* state = nullptr;
};
void route_call(const CallRoutes& routes, std::string cmd, json::Value args, std::shared_ptr<ChannelReply> reply);

// A failure answer carrying `text` as a JSON string.
Answer failure_answer(const std::string& text);

}  // namespace zelto::desk::shell
