// The PDF file is first written to a temporary file beside the output and
// renamed over it only when the print has succeeded, so a failed or
// interrupted run never leaves a partial PDF and never destroys an older
// file of the same name.
#pragma once

#include <string>

class StagedOutput {
 public:
  // Creates an empty temporary file (".<name>.<random>.tmp") in the
  // directory of `output`. On failure `ok()` is false and `problem()` says why.
  explicit StagedOutput(std::string output);
  // Removes the temporary file unless it was committed.
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  bool ok() const { return !temporary_.empty(); }
  const std::string& problem() const { return problem_; }

  // Where the PDF is to be written until commit().
  const std::string& temporaryPath() const { return temporary_; }

  // Renames the temporary file to the output, replacing any file there.
  // False (and the temporary file removed) when the rename fails.
  bool commit();

 private:
  std::string output_;
  std::string temporary_;
  std::string problem_;
};
