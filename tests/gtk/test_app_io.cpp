#include "tests/gtk/test_app_io.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace ws::test {
namespace {

std::mutex print_lock;

// Standard input is read without stdio: exiting flushes every stdio stream,
// which would wait for a thread blocked inside std::cin.
bool read_line(std::string& line) {
  static std::string pending;
  while (true) {
    auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

void say(const std::string& line) {
  std::lock_guard guard(print_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void for_each_command(
    const std::function<void(const std::string& command, const std::string& argument)>& handle) {
  std::string line;
  while (read_line(line)) {
    std::istringstream in(line);
    std::string command, argument;
    in >> command;
    std::getline(in >> std::ws, argument);
    handle(command, argument);
  }
}

}  // namespace ws::test
