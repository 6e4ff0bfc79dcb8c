// The environment seam: commands read variables through it, so a whole
// command can run in-process in a test with a map of its own.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace velmar::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or nullopt when it is not set at all.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  // The value, with unset read as empty.
  std::string Value(const std::string& name) const { return Get(name).value_or(""); }
};

// Reads the process environment.
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
};

class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(const std::string& name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace velmar::platform
