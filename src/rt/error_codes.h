// Error numbers, the types that end a statement or the program, and the one
// object that raises an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rt {

using ErrorCode = std::uint16_t;

// Every error number the run-time raises; error_messages.cc gives each its text.
inline constexpr ErrorCode kIllegalFunctionCall = 5;
inline constexpr ErrorCode kOutOfMemory = 7;
inline constexpr ErrorCode kOutOfStringSpace = 14;
inline constexpr ErrorCode kDeviceTimeout = 24;
inline constexpr ErrorCode kDeviceFault = 25;
inline constexpr ErrorCode kOutOfPaper = 27;
inline constexpr ErrorCode kBadFileNameOrNumber = 52;
inline constexpr ErrorCode kFileNotFound = 53;
inline constexpr ErrorCode kBadFileMode = 54;
inline constexpr ErrorCode kFileAlreadyOpen = 55;
inline constexpr ErrorCode kDeviceIoError = 57;
inline constexpr ErrorCode kDiskFull = 61;
inline constexpr ErrorCode kInputPastEnd = 62;
inline constexpr ErrorCode kBadFileName = 64;
inline constexpr ErrorCode kTooManyFiles = 67;
inline constexpr ErrorCode kDeviceUnavailable = 68;
inline constexpr ErrorCode kPermissionDenied = 70;
inline constexpr ErrorCode kDiskNotReady = 71;
inline constexpr ErrorCode kDiskMediaError = 72;
inline constexpr ErrorCode kPathFileAccessError = 75;
inline constexpr ErrorCode kPathNotFound = 76;

// The rule of the name grammar that a name broke (error 64).
enum class NameRule {
  none,
  too_long,             // more than 129 characters
  forbidden_character,  // `character` is one that the names cannot hold
  dot_part,             // a part that begins with a dot and is no "." or ".."
  second_dot,           // a second dot in one part
  long_before_dot,      // more than 8 characters before the dot
  above_root,           // ".." above the root
  wildcard,             // "*" or "?" in the last part
  split_character,      // a new name whose 8.3 cut falls inside a UTF-8 character
};

// What the user is told about an error besides its number and message.
struct Cause {
  std::string reason;  // the system's own words for a refused request
  NameRule rule = NameRule::none;
  char character = 0;         // for NameRule::forbidden_character
  bool create_first = false;  // a new file whose name the rules refuse: making it first helps
};

// Thrown by raise error; carries the call site that was current when it was raised.
struct Raised {
  ErrorCode code;
  std::uint16_t site;
  Cause cause;
};

// Thrown when the program has ended; the entry returns `status` from main.
struct Exit {
  int status;
};

// Thrown when a stop signal was seen at a safe point.
struct Stopped {
  int signal;
};

struct ErrorState {
  ErrorCode number = 0;
  std::uint16_t site = 0;  // the utility's call site now under way
};

class Errors {
 public:
  const ErrorState& state() const { return state_; }

  // Marks the utility's call site now under way; reports show it.
  void at(std::uint16_t site) { state_.site = site; }

  // Sets the error number, abandons the write under way and throws.
  [[noreturn]] void raise(ErrorCode code, Cause cause = {});

  // The error number now current, without raising (0 when the program ends well).
  void set_number(ErrorCode code) { state_.number = code; }

  // Ends the write that a raised error interrupts (the file layer
  // hands output back to the screen here).
  void on_abandon(std::function<void()> hook) { abandon_ = std::move(hook); }

 private:
  ErrorState state_;
  std::function<void()> abandon_;
};

}  // namespace rt
