// Scripted process files for tests: the files of each process id, and every
// process id whose files were read. One thread at a time, like the real one.
#pragma once

#include <map>
#include <set>

#include "calls/process_files.h"

struct ScriptedProcess {
  std::string executable;
  std::string cgroup;
  std::string flatpakInfo;
  std::string commandLine;
};

class ScriptedProcessFiles final : public ProcessFiles {
 public:
  std::map<std::int32_t, ScriptedProcess> processes;
  std::set<std::int32_t> read;

  std::string executable(std::int32_t pid) override { return file(pid, &ScriptedProcess::executable); }
  std::string cgroup(std::int32_t pid) override { return file(pid, &ScriptedProcess::cgroup); }
  std::string flatpakInfo(std::int32_t pid) override { return file(pid, &ScriptedProcess::flatpakInfo); }
  std::string commandLine(std::int32_t pid) override { return file(pid, &ScriptedProcess::commandLine); }

 private:
  std::string file(std::int32_t pid, std::string ScriptedProcess::*item) {
    read.insert(pid);
    const auto found = processes.find(pid);
    return found == processes.end() ? "" : found->second.*item;
  }
};
