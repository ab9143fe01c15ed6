// Error numbers, the types that end a statement or the program, and the one
// object that raises an error.
#pragma once

#include <cstdint>
#include <functional>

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

// Thrown by raise error; carries the call site that was current when it was raised.
struct Raised {
  ErrorCode code;
  std::uint16_t site;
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
  bool reported = false;   // the standard report was printed; its number is `number`
  std::uint16_t reported_site = 0;
};

class Errors {
 public:
  const ErrorState& state() const { return state_; }

  // Marks the utility's call site now under way; reports show it.
  void at(std::uint16_t site) { state_.site = site; }

  // Sets the error number, abandons the write under way and throws.
  [[noreturn]] void raise(ErrorCode code);

  // The error number now current, without raising (0 when the program ends well).
  void set_number(ErrorCode code) { state_.number = code; }
  // The standard report for the error raised at `site` has been printed.
  void note_reported(std::uint16_t site) {
    state_.reported = true;
    state_.reported_site = site;
  }

  // Ends the write that a raised error interrupts (the file layer
  // hands output back to the screen here).
  void on_abandon(std::function<void()> hook) { abandon_ = std::move(hook); }

 private:
  ErrorState state_;
  std::function<void()> abandon_;
};

}  // namespace rt
