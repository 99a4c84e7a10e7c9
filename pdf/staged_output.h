// The PDF is first written into a private directory beside the output
// (".vantro-pdf-XXXXXX", a short name whatever the output's own) and renamed
// over the output only once it is complete, so that a failed or
// interrupted run never leaves a partial PDF and never destroys an older
// file of the same name. Whatever else lands beside the PDF while it is
// written (a library's own partial files) stays inside that directory and
// goes with it.
#pragma once

#include <string>

class StagedOutput {
 public:
  // Creates the private directory in the directory of `output`. On failure
  // `ok()` is false and `problem()` says why.
  explicit StagedOutput(std::string output);
  // Removes the private directory and everything in it.
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  bool ok() const { return !directory_.empty(); }
  const std::string& problem() const { return problem_; }

  // The path of a file called `name` in the private directory.
  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  // Renames the file `name` of the private directory to the output,
  // replacing any file there. False, with `problem()` set, when it fails.
  bool commit(const std::string& name);

 private:
  std::string output_;
  std::string directory_;
  std::string problem_;
};
