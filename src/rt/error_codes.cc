#include "rt/error_codes.h"

namespace rt {

void Errors::raise(ErrorCode code) {
  state_.number = code;
  if (abandon_) abandon_();
  throw Raised{code, state_.site};
}

}  // namespace rt
