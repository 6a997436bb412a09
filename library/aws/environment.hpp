#pragma once
// The narrow view of the process environment through which the AWS pieces (endpoint
// resolution, credential sources) read their `AWS_*` variables, so tests can substitute one.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::aws {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; none when it is unset. An empty value is returned as it is.
  virtual std::optional<std::string> get(std::string_view name) const = 0;

  // The value, treating an empty value as unset (the AWS tools' convention).
  std::optional<std::string> get_nonempty(std::string_view name) const {
    auto v = get(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  }
};

// The real process environment.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  static const ProcessEnvironment& instance() {
    static const ProcessEnvironment env;
    return env;
  }
};

// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(std::string_view name) {
    if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
  }
  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace zelto::aws
