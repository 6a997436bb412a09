#pragma once
// One call of the page script: a command name, its JSON arguments, the shared state, and the
// responder through which exactly one answer goes back to the page.
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <variant>

#include "app/desktop/window.hpp"
#include "json/value.hpp"

namespace zelto::desk {

// The answer of a call: a success carrying a JSON text, or a failure carrying a JSON value (a text
// here) with which the page's call is rejected.
struct Answer {
  bool ok = false;
  std::string json;
};

class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(Answer answer) = 0;
};

// The registry of shared state, looked up by type. Registered once before the first call; the
// values live as long as the application.
class StateRegistry {
 public:
  template <class T>
  void manage(T& value) {
    values_[std::type_index(typeid(T))] = &value;
  }
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  std::unordered_map<std::type_index, void*> values_;
};

struct CommandCall {
  std::string command;
  // A JSON object, or the raw bytes of a body that was not JSON.
  std::variant<json::Value, std::string> args;
  const StateRegistry* state = nullptr;
  std::unique_ptr<Responder> responder;

  void respond(Answer answer) {
    if (responder) {
      auto r = std::move(responder);
      r->respond(std::move(answer));
    }
  }
};

// The application handle behind its lock with one permit: page loads, the folder picker, the
// data-folder command and login's window move take it, so they run one at a time.
struct AppHandle {
  Desktop* desktop = nullptr;
  Opener* opener = nullptr;
};

class AppHandleLock {
 public:
  explicit AppHandleLock(AppHandle handle) : handle_(handle) {}
  // Held for as long as the guard lives.
  struct Guard {
    std::unique_lock<std::mutex> lock;
    AppHandle& handle;
  };
  Guard lock() { return Guard{std::unique_lock(mutex_), handle_}; }

 private:
  std::mutex mutex_;
  AppHandle handle_;
};

}  // namespace zelto::desk
