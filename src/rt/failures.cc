#include "rt/failures.h"

namespace rt {
namespace {

// A refused access: a sharing reason or a read-only medium is "Permission
// denied", a failing device a device error, anything else an access error.
ErrorCode refused(OsError reason) {
  switch (reason) {
    case OsError::sharing:
    case OsError::write_protected:
      return kPermissionDenied;
    case OsError::io:
      return kDeviceIoError;
    default:
      return kPathFileAccessError;
  }
}

// Looking a name up, directory by directory.
ErrorCode find_code(OsError reason, bool reading) {
  switch (reason) {
    case OsError::path_not_found:
      return kPathNotFound;
    case OsError::access_denied:
    case OsError::sharing:
    case OsError::io:
      return refused(reason);
    default:
      return reading ? kFileNotFound : kTooManyFiles;
  }
}

// Opening or making a file.
ErrorCode open_code(OsError reason, bool reading) {
  switch (reason) {
    case OsError::access_denied:
    case OsError::sharing:
    case OsError::write_protected:
    case OsError::io:
      return refused(reason);
    case OsError::path_not_found:
      return kPathNotFound;
    case OsError::not_found:
      return kFileNotFound;
    default:
      // No free handle, anything else.
      return reading ? kFileNotFound : kTooManyFiles;
  }
}

}  // namespace

ErrorCode failure_code(Request request, OsError reason, Target target) {
  const bool device = target != Target::file;
  switch (request) {
    case Request::find_to_read:
    case Request::find_to_write:
      return find_code(reason, request == Request::find_to_read);
    case Request::open_to_read:
    case Request::open_to_write:
    case Request::create:
      if (device) {
        // A device that is not there, or fails to open, is not there to use.
        if (reason == OsError::access_denied || reason == OsError::sharing ||
            reason == OsError::write_protected)
          return refused(reason);
        return kDeviceUnavailable;
      }
      return open_code(reason, request == Request::open_to_read);
    case Request::read:
    case Request::truncate:
      return device ? kDeviceIoError : refused(reason);
    case Request::write:
    case Request::close:
      // A medium that filled up lost some of the data.
      if (reason == OsError::no_space) {
        if (target == Target::printer && request == Request::write) return kOutOfPaper;
        return device ? kDeviceIoError : kDiskFull;
      }
      return device ? kDeviceIoError : refused(reason);
  }
  return kDeviceIoError;  // not reached: every request is named above
}

}  // namespace rt
