// Programs that run other programs' code: matching a process's executable
// against the desktop entries' Exec programs says nothing when the process
// is one of these (a python script, a Java application, a shell launcher).
#pragma once

#include <string_view>

// Whether the executable at `path` is a shell, a script interpreter, a
// virtual machine or a launcher such as env; version suffixes count
// ("python3.11", "lua5.4").
bool isInterpreter(std::string_view path);
