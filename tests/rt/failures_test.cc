/*
 * Checks which error number a failed file operation ends in. failure_code weighs what was asked,
 * why the host refused and what kind of target was involved, and the same reason can give another
 * number when either of the others changes. The rows are independent calls, grouped by lookup,
 * opening and moving data.
 */
#include "rt/failures.h"

#include <gtest/gtest.h>

namespace rt {
namespace {

TEST(FailureTable, RequestReasonAndTargetGiveTheNumber) {
  struct Case {
    Request request;
    OsError reason;
    Target target;
    ErrorCode code;
  };
  using R = Request;
  using O = OsError;
  using T = Target;
  // Rows that differ in one column show what that column decides. A full target on write gives
  // kDiskFull for a file, kDeviceIoError for a device and kOutOfPaper for a printer, yet on close
  // a printer gives kDeviceIoError. Likewise not_found in a lookup is kFileNotFound for reading
  // but kTooManyFiles for writing.
  const Case cases[] = {
      // Looking a name up: a missing directory, refusals, else by direction.
      {R::find_to_read, O::path_not_found, T::file, kPathNotFound},
      {R::find_to_read, O::access_denied, T::file, kPathFileAccessError},
      {R::find_to_read, O::sharing, T::file, kPermissionDenied},
      {R::find_to_write, O::io, T::file, kDeviceIoError},
      {R::find_to_read, O::not_found, T::file, kFileNotFound},
      {R::find_to_write, O::not_found, T::file, kTooManyFiles},
      {R::find_to_write, O::write_protected, T::file, kTooManyFiles},
      // Opening and making files.
      {R::open_to_read, O::not_found, T::file, kFileNotFound},
      {R::open_to_read, O::no_handles, T::file, kFileNotFound},
      {R::open_to_write, O::no_handles, T::file, kTooManyFiles},
      {R::open_to_read, O::write_protected, T::file, kPermissionDenied},
      {R::open_to_write, O::path_not_found, T::file, kPathNotFound},
      {R::open_to_read, O::io, T::file, kDeviceIoError},
      {R::create, O::access_denied, T::file, kPathFileAccessError},
      {R::create, O::not_found, T::file, kFileNotFound},
      {R::create, O::no_space, T::file, kTooManyFiles},
      // Devices that cannot be opened are unavailable unless refused.
      {R::open_to_read, O::not_found, T::device, kDeviceUnavailable},
      {R::open_to_write, O::io, T::printer, kDeviceUnavailable},
      {R::open_to_write, O::path_not_found, T::device, kDeviceUnavailable},
      {R::open_to_read, O::access_denied, T::device, kPathFileAccessError},
      {R::open_to_write, O::sharing, T::printer, kPermissionDenied},
      // Moving data.
      {R::read, O::io, T::file, kDeviceIoError},
      {R::read, O::other, T::file, kPathFileAccessError},
      {R::read, O::other, T::device, kDeviceIoError},
      {R::truncate, O::write_protected, T::file, kPermissionDenied},
      {R::write, O::no_space, T::file, kDiskFull},
      {R::write, O::no_space, T::device, kDeviceIoError},
      {R::write, O::no_space, T::printer, kOutOfPaper},
      {R::write, O::access_denied, T::file, kPathFileAccessError},
      {R::write, O::access_denied, T::printer, kDeviceIoError},
      {R::close, O::no_space, T::file, kDiskFull},
      {R::close, O::no_space, T::printer, kDeviceIoError},
      {R::close, O::sharing, T::file, kPermissionDenied},
  };
  for (const auto& c : cases) {
    // The message prints the enumerator values of request, reason and target in that order, which
    // together identify the failing row. A mismatch does not end the loop, so one run reports
    // every wrong row.
    EXPECT_EQ(failure_code(c.request, c.reason, c.target), c.code)
        << static_cast<int>(c.request) << " " << static_cast<int>(c.reason) << " "
        << static_cast<int>(c.target);
  }
}

}  // namespace
}  // namespace rt
