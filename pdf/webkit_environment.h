// The process environment WebKitGTK runs in for vantro-pdf, set up before
// GTK starts: a private scratch directory that takes WebKit's temporary
// files, its sandbox records and its D-Bus proxy sockets (which WebKit puts
// in $XDG_RUNTIME_DIR and never removes) and GTK's list of recent files,
// and settings that keep GTK and WebKit from work a print does not need
// (accessibility bus, OpenGL).
#pragma once

#include <optional>
#include <string>

class ScratchDirectory {
 public:
  // Creates "vantro-pdf-XXXXXX" in $TMPDIR, or in /tmp when $TMPDIR is
  // unset or unusable; none, with `problem` set, when neither works.
  static std::optional<ScratchDirectory> create(std::string& problem);
  ScratchDirectory(ScratchDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(ScratchDirectory&&) = delete;
  // Removes the directory and everything in it.
  ~ScratchDirectory();

  const std::string& path() const { return path_; }

 private:
  explicit ScratchDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Points this process and the helpers it starts at `scratch` for their
// runtime and temporary files, keeps the session bus they would have
// found, and turns off the accessibility bus and GPU set-up. Call before
// GTK or GLib read the environment (before gtk_init), on the main thread.
void prepareWebKitEnvironment(const ScratchDirectory& scratch);
