/*
 * Records the error number, then runs the abandon hook before throwing.
 */
#include "rt/error_codes.h"

#include <utility>

namespace rt {

void Errors::raise(ErrorCode code, Cause cause) {
  state_.number = code;
  if (abandon_) abandon_();
  throw Raised{code, state_.site, std::move(cause)};
}

}  // namespace rt
