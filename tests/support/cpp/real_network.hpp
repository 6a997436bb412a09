#pragma once
// The real transport, clocks, random source, environment and disk, wired as the top of the library
// wires them, for tests that talk to loopback servers. Header-only: include it only where the S3 remote is linked.
#include <chrono>
#include <memory>

#include "aws/environment.hpp"
#include "core/clock.hpp"
#include "http/http.hpp"
#include "remote/s3.hpp"
#include "s3/client.hpp"
#include "storage/local.hpp"

namespace zelto::testing {

// The shared system clock, as the shared pointer the remote and the S3 client take.
inline std::shared_ptr<const Clock> system_clock() {
  return std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {});
}

// The shared system monotonic clock, likewise.
inline std::shared_ptr<const MonotonicClock> system_monotonic_clock() {
  return std::shared_ptr<const MonotonicClock>(&SystemMonotonicClock::instance(), [](const MonotonicClock*) {});
}

// The process's environment, as the shared pointer the remote takes.
inline std::shared_ptr<const aws::Environment> process_environment() {
  return std::shared_ptr<const aws::Environment>(&aws::ProcessEnvironment::instance(), [](const aws::Environment*) {});
}

// Options of a remote over a new libcurl transport, the system clocks, random jitter, the
// process's environment and `storage` (a new real disk when none is given). Its retries do not
// wait unless asked to (as the program's do).
inline remote::RemoteOptions real_remote_options(bool wait_between_attempts = false,
                                                 std::shared_ptr<storage::LocalStorage> storage = nullptr) {
  if (!storage) storage = std::make_shared<storage::DiskStorage>();
  remote::RemoteOptions options(http::curl_client(), system_clock(), system_monotonic_clock(), s3::random_jitter(),
                                process_environment(), std::move(storage));
  if (!wait_between_attempts) options.retry_sleep = [](std::chrono::milliseconds) {};
  return options;
}

}  // namespace zelto::testing
