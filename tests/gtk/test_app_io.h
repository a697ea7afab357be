// Standard input and output of the test applications: one command per line
// in, one event per line out.
#pragma once

#include <functional>
#include <string>

namespace ws::test {

// Writes `line` and flushes it at once; safe from any thread.
void say(const std::string& line);

// Reads commands until standard input ends, handing each line to `handle`
// split into its first word and the rest.
void for_each_command(
    const std::function<void(const std::string& command, const std::string& argument)>& handle);

}  // namespace ws::test
