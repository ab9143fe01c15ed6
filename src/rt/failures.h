// The one table from a refused request of the operating system to the error
// number that the program raises for it.
#pragma once

#include "rt/error_codes.h"
#include "rt/filesystem.h"

namespace rt {

// What the program asked for when the system refused.
enum class Request {
  find_to_read,   // looking the file up by name, to read it
  find_to_write,  // the same, to write it
  open_to_read,   // opening a file or device that is there
  open_to_write,  // the same for writing; a file gone meanwhile is created instead
  create,         // making a new file
  read,
  truncate,  // cutting a file that is written anew
  write,     // a short write counts as no_space
  close,
};

// What the request went to.
enum class Target { file, device, printer };

ErrorCode failure_code(Request request, OsError reason, Target target);

}  // namespace rt
