// Sets a flag for the length of a scope: "a tick is running", "a cycle is running".
#pragma once

namespace dorvane {

class FlagScope {
public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

private:
  bool& flag_;
};

}  // namespace dorvane
