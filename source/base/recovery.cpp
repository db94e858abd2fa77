/*
 * Keeps one failure handler for the whole process and feeds caught exceptions to it. Code in a
 * catch block gets the text from CurrentExceptionText and hands it with a source place to
 * ReportRecovered, which calls the installed handler or, with none set, prints to standard error.
 * The handler slot is read and replaced only under its mutex.
 */
#include "base/recovery.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace vorn::base {

namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const RecoveryHandler>& HandlerSlot() {
  static std::shared_ptr<const RecoveryHandler> slot;
  return slot;
}

void DefaultHandler(std::string_view what, std::string_view file, int line, std::string_view func) {
  std::string text = fmt::format("err: {}\nfile: {}\nline: {}\nfunc: {}\n", what, file, line, func);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetRecoveryHandler(RecoveryHandler handler) {
  std::shared_ptr<const RecoveryHandler> h;
  if (handler) h = std::make_shared<const RecoveryHandler>(std::move(handler));
  std::lock_guard lock(HandlerMutex());
  HandlerSlot() = std::move(h);
}

void ReportRecovered(std::string_view what, const std::source_location& where) {
  // The pointer is copied under the lock and called after its release, so a handler may call
  // SetRecoveryHandler without deadlock, and a replaced handler lives until running calls finish.
  std::shared_ptr<const RecoveryHandler> h;
  {
    std::lock_guard lock(HandlerMutex());
    h = HandlerSlot();
  }
  try {
    if (h) {
      (*h)(what, where.file_name(), static_cast<int>(where.line()), where.function_name());
    } else {
      DefaultHandler(what, where.file_name(), static_cast<int>(where.line()), where.function_name());
    }
  } catch (...) {
    // A failing handler must not take the task down with it.
  }
}

std::string CurrentExceptionText() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "unknown failure";
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return err.Text();
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown failure";
  } catch (...) {
    return "unknown failure";
  }
}

void SetThreadName(std::string_view name) {
  // The zeroed sixteenth byte ends the string, since copy writes no terminator.
  char buf[16] = {};
  name.copy(buf, sizeof buf - 1);
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace vorn::base
